#include "cli/commands.h"

#include <charconv>

#include "cli/carrier_scan.h"
#include "cli/errors.h"

namespace fs = std::filesystem;

FrameRate ParseFrameRate(const std::string& text)
{
    const auto bad = [&text] {
        return UsageError("--fps " + text + ": give frames per second as N or N/D with positive integers (30, 30000/1001)");
    };
    const size_t slash = text.find('/');
    const std::string num = text.substr(0, slash);
    const std::string den = slash == std::string::npos ? "1" : text.substr(slash + 1);
    int64_t n = 0, d = 0;
    const auto parse = [](const std::string& s, int64_t& v) {
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
    };
    if (!parse(num, n) || !parse(den, d) || n <= 0 || d <= 0 || n > 1000000 || d > 1000000) throw bad();
    if (n > 1000 * d) throw UsageError("--fps " + text + ": more than 1000 frames per second");
    return {n, d};
}

void RunScan(const fs::path& input, bool json, std::ostream& out, std::ostream&)
{
    const ScanReport report = ScanCarrier(input);
    if (json)
        out << ScanReportJsonText(report);
    else
        out << ScanReportText(report);
}
