// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/wav_header.h"

#include <cstring>

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr uint32_t kFmtBytes = 16;
constexpr uint32_t kDs64Bytes = 28;

class HeaderBytes {
public:
    // Takes the four characters of the literal, not its terminating NUL.
    void tag(const char (&text)[5]) { bytes_.insert(bytes_.end(), text, text + 4); }
    void u16(uint32_t v) { little(v, 2); }
    void u32(uint32_t v) { little(v, 4); }
    void u64(uint64_t v) { little(v, 8); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    // Little-endian: lowest byte first, n bytes, higher bits of v dropped.
    void little(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

void Format(HeaderBytes& h, const WavLayout& layout)
{
    // Bytes per sample frame: 2 channels of 16 bits give 4, so at 48000 Hz the byte rate written
    // below is 192000.
    const uint32_t blockAlign = static_cast<uint32_t>(layout.channels * layout.bitsPerSample / 8);
    h.tag("fmt ");
    h.u32(kFmtBytes);
    h.u16(1);  // integer PCM
    h.u16(static_cast<uint32_t>(layout.channels));
    h.u32(static_cast<uint32_t>(layout.sampleRate));
    h.u32(static_cast<uint32_t>(layout.sampleRate) * blockAlign);
    h.u16(blockAlign);
    h.u16(static_cast<uint32_t>(layout.bitsPerSample));
}

}  // namespace

// With the 0xFFFFFFFF limit, up to 4294967259 data bytes still fit a plain WAV: 36 + 4294967259 =
// 4294967295.
bool NeedsRf64(uint64_t dataBytes, uint64_t sizeLimit)
{
    // RIFF size: "WAVE", the fmt chunk and the data chunk's header come before the audio.
    return 4 + 8 + kFmtBytes + 8 + dataBytes > sizeLimit;
}

std::vector<uint8_t> WavHeader(const WavLayout& layout, std::optional<uint64_t> dataBytes)
{
    HeaderBytes h;
    h.tag("RIFF");
    h.u32(dataBytes ? static_cast<uint32_t>(4 + 8 + kFmtBytes + 8 + *dataBytes) : kUnknownSize);
    h.tag("WAVE");
    Format(h, layout);
    h.tag("data");
    h.u32(dataBytes ? static_cast<uint32_t>(*dataBytes) : kUnknownSize);
    return h.take();
}

std::vector<uint8_t> Rf64Header(const WavLayout& layout, uint64_t dataBytes)
{
    const uint32_t blockAlign = static_cast<uint32_t>(layout.channels * layout.bitsPerSample / 8);
    HeaderBytes h;
    h.tag("RF64");
    h.u32(kUnknownSize);
    h.tag("WAVE");
    h.tag("ds64");
    h.u32(kDs64Bytes);
    // The whole file less the 8 bytes of "RF64" and its size field: 80 - 8 + dataBytes.
    h.u64(kRf64HeaderBytes - 8 + dataBytes);  // RIFF size
    h.u64(dataBytes);
    // blockAlign is 0 when channels times bits is below 8; then zero frames are written instead of
    // dividing.
    h.u64(blockAlign != 0 ? dataBytes / blockAlign : 0);  // sample frames
    h.u32(0);  // no table
    Format(h, layout);
    h.tag("data");
    h.u32(kUnknownSize);
    return h.take();
}
