// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line tool's input path on arbitrary files: the audio reader (libsndfile
// over a file image in memory, and libavformat for the video containers libsndfile does
// not read) and the scan that walks the carrier block by block, with
// both report forms. A file the tool cannot work with must end in InputError; any other
// exception, crash or sanitizer finding is a fault.
#include <span>

#include "cli/carrier/carrier_scan.h"
#include "cli/platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ScanReport report = ScanCarrierBytes(std::span<const uint8_t>(data, size), "fuzz-input");
        (void)ScanReportJsonText(report);
        (void)ScanReportText(report);
    } catch (const InputError&) {
        // A file that is not a carrier the tool reads: reported to the user as such.
    }
    return 0;
}
