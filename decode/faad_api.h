// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The FAAD2 decoder interface the module uses.
#if defined(_WIN32)
// On Windows FAAD2's header declares its functions dllexport, as for building the DLL
// itself; the module imports them from Brelk_faadlib2.dll, so they are read as dllimport.
#pragma push_macro("dllexport")
#undef dllexport
#define dllexport dllimport
#include <neaacdec.h>
#pragma pop_macro("dllexport")
#else
#include <neaacdec.h>
#endif
