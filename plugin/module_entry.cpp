// SPDX-License-Identifier: GPL-2.0-or-later
// The module's entries: load and unload (nothing to set up or tear down), and the two
// functions the host calls, each behind the processor check. Compiled without SSE2.
#include "plugin/cpu_gate.h"
#include "plugin/extract_decode.h"
#include "plugin/process_audio.h"
#include "stream/cpu_features.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

bool ProcessorRunsModule()
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_IX86) || defined(_M_X64)
    return ProcessorFeatures().sse2;
#else
    return true;
#endif
}

int32_t BRELK_CDECL CheckedProcessAudio(FilterRecord* filter, ProcessInfo* info)
{
    // Returning without touching the buffer hands the host's audio back as it was.
    if (!ProcessorRunsModule()) return 1;
    return ProcessAudio(filter, info);
}

extern "C" int32_t BRELK_STDCALL ExtractDecode1QEB(const int16_t* input, int32_t count, int16_t* out, uint32_t narrow)
{
    if (!ProcessorRunsModule()) return 0;
    return ExtractDecodeBlock(input, count, out, narrow);
}
