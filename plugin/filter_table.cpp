// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin/filter_table.h"

#include "plugin/cpu_gate.h"

namespace {

// Text handed to the host is NUL-terminated code page 932.
constexpr char kDisplayName[] = "Brelk";
// "保存時もデコードする": decode also while saving.
constexpr char kDecodeWhileSavingLabel[] =
    "\x95\xDB\x91\xB6\x8E\x9E\x82\xE0\x83\x66\x83\x52\x81\x5B\x83\x68\x82\xB7\x82\xE9";
constexpr char kInformation[] = "Brelk by Tavo";

constexpr const char* kCheckLabels[] = {kDecodeWhileSavingLabel};

// The host may write initial states here; the filter never does.
int32_t checkDefaults[] = {0};

// Fixed for as long as the module is loaded; the host works on its own FilterRecord.
const FilterTable filterTable = {
    static_cast<int32_t>(kFilterFlags),
    0,
    0,
    kDisplayName,
    {0, 0, 0, 0, 0},
    1,
    kCheckLabels,
    checkDefaults,
    CheckedProcessAudio,
    {0, 0, 0, 0, 0},
    nullptr,
    {0, 0},
    kInformation,
    {0, 0},
    nullptr,
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

extern "C" const FilterTable* BRELK_CDECL GetFilterTable(void) { return &filterTable; }
