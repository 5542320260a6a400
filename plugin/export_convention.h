// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Calling conventions and visibility of the module's exported entries.
// On 32-bit x86 the one-block entry pops its own arguments (stdcall) and everything
// the host calls leaves that to the caller (cdecl); elsewhere there is one convention.
#if defined(__i386__) || defined(_M_IX86)
#define BRELK_STDCALL __attribute__((stdcall))
#define BRELK_CDECL __attribute__((cdecl))
#else
#define BRELK_STDCALL
#define BRELK_CDECL
#endif

#if defined(_WIN32)
#define BRELK_EXPORT
#else
#define BRELK_EXPORT __attribute__((visibility("default")))
#endif
