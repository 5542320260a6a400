// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include "plugin/host_records.h"

// Returns the module's static filter description.
extern "C" BRELK_EXPORT const FilterTable* BRELK_CDECL GetFilterTable(void);
