// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/commands.h"

#include "cli/carrier/carrier_scan.h"
#include "cli/platform/errors.h"

namespace fs = std::filesystem;

void RunScan(const fs::path& input, bool json, std::ostream& out, std::ostream&)
{
    const ScanReport report = ScanCarrier(input);
    if (json)
        out << ScanReportJsonText(report);
    else
        out << ScanReportText(report);
}
