// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform/display_text.h"

#include <cstdio>

namespace {

// Length of the UTF-8 sequence at `at`, 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t code = 0;
    // Every ASCII byte, control bytes included, is one character here; DisplayName escapes the
    // control ones.
    if (lead < 0x80) return 1;
    // The lead bytes C0 and C1 could only start overlong forms, and F5 and above would pass
    // U+10FFFF, so they are rejected. So are continuation bytes 80..BF appearing as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07u;
    else return 0;
    // A sequence cut short by the end of the text counts as invalid.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // least[length] is the smallest code point each length may carry. E0 80 80 decodes to 0, which
    // is below 0x800, so it is rejected.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    char text[8];
    // Byte 0xFF becomes the four characters "\xFF", which fit in the 8-byte buffer with the
    // terminator.
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

}  // namespace

std::string DisplayName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    size_t at = 0;
    while (at < name.size()) {
        const auto byte = static_cast<unsigned char>(name[at]);
        // For "a\xFFb", 'a' is kept, 0xFF has length 0 and becomes "\xFF", and 'b' is kept. An ESC
        // byte 0x1B is escaped the same way.
        const size_t length = Utf8SequenceLength(name, at);
        // C1 control characters (U+0080..U+009F, C2 80..C2 9F) are escaped like C0 ones.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F;
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
            // Both bytes of a C1 character are escaped: U+0085 is shown as "\xC2\x85".
            for (size_t i = 0; i < (c1 ? 2u : 1u); ++i) AppendEscaped(out, static_cast<unsigned char>(name[at + i]));
            at += c1 ? 2 : 1;
            continue;
        }
        out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

std::string Counted(int64_t count, std::string_view noun)
{
    std::string text = std::to_string(count) + " " + std::string(noun);
    // Every count but one takes the plural, so zero gives "0 blocks".
    if (count != 1) text += "s";
    return text;
}

std::string SampleFrameAt(int64_t sampleFrames, int32_t rate)
{
    char text[96];
    // A rate of zero or below shows 0.000 s instead of dividing by it. 17760 frames at 48000 Hz
    // give 0.370 s.
    std::snprintf(text, sizeof text, "sample frame %lld (%.3f s)", static_cast<long long>(sampleFrames),
                  rate > 0 ? static_cast<double>(sampleFrames) / rate : 0.0);
    return text;
}

std::string Seconds(double seconds, int decimals)
{
    char text[32];
    // The "*" takes the number of places from `decimals`.
    std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}
