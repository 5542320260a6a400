// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The 32-bit builds are compiled for SSE2. On a processor without it the module must not
// crash the host, so every entry asks first, and the files that run before the answer
// (cmake/cpu_gate.cmake names them) are compiled without SSE2.
#include <cstdint>

#include "plugin/host_records.h"

// Whether this processor runs the module's code (on x86: has SSE2).
bool ProcessorRunsModule();

// The filter table's process function: ProcessAudio, or on a processor that cannot run the
// module, the host's audio handed back untouched.
int32_t BRELK_CDECL CheckedProcessAudio(FilterRecord* filter, ProcessInfo* info);
