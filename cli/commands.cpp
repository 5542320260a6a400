// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/commands.h"

#include <new>

#include "cli/carrier/carrier_scan.h"
#include "cli/platform/errors.h"

namespace fs = std::filesystem;

// RunScan prints the carrier scan as JSON or as text, and ReportFailure maps the exception being
// handled to a log line and an exit code.
void RunScan(const fs::path& input, bool json, std::ostream& out, std::ostream&)
{
    const ScanReport report = ScanCarrier(input);
    if (json)
        out << ScanReportJsonText(report);
    else
        out << ScanReportText(report);
}

int ReportFailure(std::ostream& log)
{
    // Rethrows the current exception so the catch clauses below sort it by type; it must run
    // inside a catch block.
    try {
        throw;
    } catch (const UsageError& e) {
        log << "brelk: " << e.what() << "\n";
        return kExitBadUsage;
    } catch (const InputError& e) {
        log << "brelk: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::bad_alloc&) {
        log << "brelk: out of memory\n";
        return kExitOutputOrSystem;
    } catch (const std::exception& e) {
        log << "brelk: " << e.what() << "\n";
        return kExitOutputOrSystem;
    }
}
