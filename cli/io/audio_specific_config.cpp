// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/audio_specific_config.h"

#include "stream/adts_header.h"

namespace {

// MSB-first bit reader that refuses to read past the end.
class BitReader {
public:
    // The reader keeps only the span, so its bytes must outlive it. Bits are taken from the top of
    // each byte down, so position_ 0 is bit 7 of byte 0.
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool read(int count, uint32_t* value)
    {
        // The bounds check runs before any bit is taken, so a refused read leaves both the
        // position and *value untouched. A count of 0 succeeds and gives 0.
        if (count < 0 || count > 32 || position_ + static_cast<size_t>(count) > bytes_.size() * 8) return false;
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++position_)
            v = (v << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        *value = v;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

constexpr uint32_t kObjectSbr = 5;
constexpr uint32_t kObjectPs = 29;
constexpr uint32_t kEscapedRate = 15;

// The type is a 5-bit value, and 31 escapes to 32 plus 6 more bits. For example, 31 followed by
// 000010 gives 34.
bool ReadObjectType(BitReader& bits, uint32_t* type)
{
    if (!bits.read(5, type)) return false;
    if (*type != 31) return true;
    uint32_t extension = 0;
    if (!bits.read(6, &extension)) return false;
    *type = 32 + extension;
    return true;
}

}  // namespace

std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> config, std::string* problem)
{
    const auto fail = [problem](const char* why) {
        if (problem != nullptr) *problem = why;
        return std::nullopt;
    };
    BitReader bits(config);
    uint32_t type = 0, rateIndex = 0, channels = 0;
    // A refusal names the first field that is missing or refused, in stream order. The escaped
    // rate is refused before the channel bits are even read.
    if (!ReadObjectType(bits, &type) || !bits.read(4, &rateIndex))
        return fail("its AAC configuration (AudioSpecificConfig) is cut short");
    if (rateIndex == kEscapedRate) return fail("its AAC configuration gives an explicit sampling rate, which ADTS cannot carry");
    if (!bits.read(4, &channels)) return fail("its AAC configuration (AudioSpecificConfig) is cut short");
    AacConfig result;
    // For SBR or PS, the rate index and channels read above belong to the core. The extension's
    // rate is read and dropped, and type becomes the core's, which then passes the same checks as
    // a plain stream.
    if (type == kObjectSbr || type == kObjectPs) {
        // Hierarchical signalling: the extension's rate, then the core's object type.
        uint32_t extensionRate = 0;
        if (!bits.read(4, &extensionRate)) return fail("its AAC configuration (AudioSpecificConfig) is cut short");
        // An escaped extension rate is followed by a 24-bit explicit rate. It is skipped here and,
        // unlike an escaped core rate, does not refuse the configuration.
        if (extensionRate == kEscapedRate && !bits.read(24, &extensionRate))
            return fail("its AAC configuration (AudioSpecificConfig) is cut short");
        if (!ReadObjectType(bits, &type)) return fail("its AAC configuration (AudioSpecificConfig) is cut short");
        result.explicitSbr = true;
    }
    if (type < 1 || type > 4) return fail("its audio object type is not AAC Main, LC, SSR or LTP");
    uint32_t frameLengthFlag = 0;
    if (!bits.read(1, &frameLengthFlag)) return fail("its AAC configuration (AudioSpecificConfig) is cut short");
    if (frameLengthFlag != 0) return fail("it uses 960-sample frames, which the filter's decoder does not play");
    // Four bits allow 0 to 15, but ADTS's 3-bit channel field holds 1 to 7. 0 would need a program
    // config element.
    if (channels > 7) return fail("its channel configuration is beyond what ADTS frames carry");
    if (channels == 0) return fail("its channels are given by a program config element, which ADTS frames do not carry here");
    // ADTS profiles count from 0, so LC (object type 2) becomes profile 1.
    result.profile = static_cast<int32_t>(type) - 1;
    result.sampleRateIndex = static_cast<int32_t>(rateIndex);
    result.channelConfig = static_cast<int32_t>(channels);
    return result;
}

bool WriteAdtsHeader(const AacConfig& config, int32_t payloadBytes, uint8_t header[kAdtsHeaderBytes])
{
    // The 13-bit length counts the header too, so payloadBytes may run from 0 to 8184.
    if (payloadBytes < 0 || payloadBytes > kAdtsMaxFrameBytes - kAdtsHeaderBytes) return false;
    const uint32_t length = static_cast<uint32_t>(payloadBytes + kAdtsHeaderBytes);
    // All eleven fullness bits are set. Byte 5 takes its top 5 bits at its low end, and byte 6
    // takes its low 6 bits at its top.
    const uint32_t fullness = 0x7FF;  // variable bit rate
    header[0] = 0xFF;
    header[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    // Byte 2 holds the profile (2 bits), the rate index (4), a zero private bit, then the top bit
    // of the 3-bit channel configuration. Byte 3 takes the low two. For example, channels 6
    // (binary 110) puts 1 here and 10 at the top of byte 3.
    header[2] = static_cast<uint8_t>(((config.profile & 3) << 6) | ((config.sampleRateIndex & 15) << 2) |
                                     ((config.channelConfig >> 2) & 1));
    header[3] = static_cast<uint8_t>((config.channelConfig & 3) << 6);
    header[5] = static_cast<uint8_t>(fullness >> 6);
    SetAdtsFrameLength(header, static_cast<int32_t>(length));
    header[6] = static_cast<uint8_t>((fullness & 0x3F) << 2);  // one raw data block
    return true;
}

AacConfig AacConfigFromAdts(const AdtsHeader& header)
{
    // explicitSbr is false because an ADTS header has no field saying whether SBR is present.
    return AacConfig{header.profile, header.sampleRateIndex, header.channelConfig, false};
}

bool WriteAudioSpecificConfig(const AacConfig& config, uint8_t out[kAudioSpecificConfigBytes])
{
    // Capping the rate index at 12 keeps it clear of 15, the escape the parser refuses.
    if (config.profile < 0 || config.profile > 3 || config.sampleRateIndex < 0 || config.sampleRateIndex > 12 ||
        config.channelConfig < 1 || config.channelConfig > 7)
        return false;
    const auto type = static_cast<uint32_t>(config.profile + 1);
    const auto rate = static_cast<uint32_t>(config.sampleRateIndex);
    const auto channels = static_cast<uint32_t>(config.channelConfig);
    // object type (5 bits), rate index (4), channels (4), then 1024-sample frames, no core
    // coder, no extension (3 zero bits).
    out[0] = static_cast<uint8_t>((type << 3) | (rate >> 1));
    // Example: profile 1, rate index 3, two channels gives type 2, so out[0] = 2<<3 | 3>>1 = 17
    // and out[1] = (3&1)<<7 | 2<<3 = 144. The low three bits of out[1] stay 0.
    out[1] = static_cast<uint8_t>(((rate & 1) << 7) | (channels << 3));
    return true;
}
