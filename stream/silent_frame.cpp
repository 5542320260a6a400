// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/silent_frame.h"

#include "stream/adts_header.h"

namespace {

// Writes bits MSB first; with a null `data` it only counts them. Nothing is written at
// or past `room` bytes: the writer marks itself overflowed instead.
struct BitWriter {
    uint8_t* data;
    int32_t room;
    int32_t bits;
    bool overflowed;
};

void PutBits(BitWriter& writer, uint32_t value, int32_t count)
{
    for (int32_t i = count - 1; i >= 0; --i) {
        const int32_t byte = writer.bits >> 3;
        if (writer.data != nullptr) {
            if (byte >= writer.room) {
                writer.overflowed = true;
                return;
            }
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (writer.bits & 7));
            if ((writer.bits & 7) == 0) writer.data[byte] = 0;
            if ((value >> i) & 1u) writer.data[byte] = static_cast<uint8_t>(writer.data[byte] | mask);
        }
        ++writer.bits;
    }
}

enum ElementId : uint32_t { kSce = 0, kCpe = 1, kLfe = 3, kFil = 6, kEnd = 7 };
constexpr uint32_t kExtSbrData = 13;

// Elements of channel configurations 1-7 in bitstream order.
constexpr ElementId kLayouts[8][5] = {
    {},
    {kSce},
    {kCpe},
    {kSce, kCpe},
    {kSce, kCpe, kSce},
    {kSce, kCpe, kCpe},
    {kSce, kCpe, kCpe, kLfe},
    {kSce, kCpe, kCpe, kCpe, kLfe},
};
constexpr int32_t kLayoutElements[8] = {0, 1, 1, 2, 3, 3, 4, 5};

constexpr int32_t kProfileMain = 0;
constexpr int32_t kProfileLc = 1;
constexpr int32_t kProfileLtp = 3;

// One channel without spectral data: a long window, no scale factor bands, so no
// section, scale factor or spectral data follow; no pulse, TNS or gain control. Main and
// LTP streams read predictor_data_present as prediction or LTP data: 0 leaves both off.
void PutSilentChannel(BitWriter& writer)
{
    PutBits(writer, 100, 8);  // global_gain: any value, there are no bands to scale
    PutBits(writer, 0, 1);    // ics_reserved_bit
    PutBits(writer, 0, 2);    // window_sequence ONLY_LONG_SEQUENCE
    PutBits(writer, 0, 1);    // window_shape sine
    PutBits(writer, 0, 6);    // max_sfb
    PutBits(writer, 0, 1);    // predictor_data_present
    PutBits(writer, 0, 3);    // pulse_data_present, tns_data_present, gain_control_data_present
}

// SBR without energy: one fixed header (linear bands two QMF channels wide from k0 to
// 2 k0, one noise band), one envelope over the frame at the lowest envelope value and
// the noise floor at its lowest level. On a silent core there is nothing to patch, and
// the noise the decoder adds is far below one LSB.
constexpr uint32_t kSbrStartFreq = 5;
constexpr uint32_t kSbrStopFreqTwiceStart = 14;  // k2 = 2 k0
constexpr uint32_t kNoiseFloorLowest = 30;

// k0 (the first SBR QMF channel) for kSbrStartFreq at the SBR output rates of core
// rate indices 6-11 (48, 44.1, 32, 24, 22.05, 16 kHz out).
constexpr int32_t kFirstSbrCoreIndex = 6;
constexpr int32_t kLastSbrCoreIndex = 11;
constexpr int32_t kSbrStartChannel[kLastSbrCoreIndex - kFirstSbrCoreIndex + 1] = {13, 14, 17, 17, 17, 21};

// Envelope bands at low frequency resolution: the master table has
// 2 * floor((k2 - k0 + 2) / 4) bands (alter_scale 1), half of them rounded up.
int32_t SbrLowResolutionBands(int32_t coreIndex)
{
    const int32_t k0 = kSbrStartChannel[coreIndex - kFirstSbrCoreIndex];
    const int32_t masterBands = ((k0 + 2) >> 2) << 1;
    return (masterBands + 1) / 2;
}

void PutSbrChannelGrid(BitWriter& writer)
{
    PutBits(writer, 0, 2);  // bs_frame_class FIXFIX
    PutBits(writer, 0, 2);  // one envelope
    PutBits(writer, 0, 1);  // bs_freq_res low
}

// Envelope and noise floor of one channel, coded as frequency deltas from the first band.
void PutSbrChannelLevels(BitWriter& writer, int32_t envelopeBands)
{
    PutBits(writer, 0, 7);  // first envelope value (1.5 dB steps with one FIXFIX envelope)
    for (int32_t band = 1; band < envelopeBands; ++band) PutBits(writer, 0, 2);  // delta 0: "00"
}

void PutSbrNoise(BitWriter& writer)
{
    PutBits(writer, kNoiseFloorLowest, 5);  // the only noise band
}

void PutSbrPayload(BitWriter& writer, ElementId element, int32_t envelopeBands)
{
    PutBits(writer, kExtSbrData, 4);
    PutBits(writer, 1, 1);  // bs_header_flag
    PutBits(writer, 0, 1);  // bs_amp_res
    PutBits(writer, kSbrStartFreq, 4);
    PutBits(writer, kSbrStopFreqTwiceStart, 4);
    PutBits(writer, 0, 3);  // bs_xover_band
    PutBits(writer, 0, 2);  // reserved
    PutBits(writer, 1, 1);  // bs_header_extra_1
    PutBits(writer, 0, 1);  // bs_header_extra_2: limiter and smoothing defaults
    PutBits(writer, 0, 2);  // bs_freq_scale: linear bands
    PutBits(writer, 1, 1);  // bs_alter_scale: two channels wide
    PutBits(writer, 0, 2);  // bs_noise_bands: one noise band

    const int32_t channels = element == kCpe ? 2 : 1;
    PutBits(writer, 0, 1);                     // bs_data_extra
    if (element == kCpe) PutBits(writer, 0, 1);  // bs_coupling: channels coded alike, apart
    for (int32_t ch = 0; ch < channels; ++ch) PutSbrChannelGrid(writer);
    for (int32_t ch = 0; ch < channels; ++ch) PutBits(writer, 0, 2);  // bs_df_env, bs_df_noise: frequency
    for (int32_t ch = 0; ch < channels; ++ch) PutBits(writer, 0, 2);  // bs_invf_mode of the noise band
    for (int32_t ch = 0; ch < channels; ++ch) PutSbrChannelLevels(writer, envelopeBands);
    for (int32_t ch = 0; ch < channels; ++ch) PutSbrNoise(writer);
    for (int32_t ch = 0; ch < channels; ++ch) PutBits(writer, 0, 1);  // bs_add_harmonic_flag
    PutBits(writer, 0, 1);                                            // bs_extended_data
}

// A fill element holding the SBR payload of the element before it, padded to whole bytes.
void PutSbrFill(BitWriter& writer, ElementId element, int32_t envelopeBands)
{
    BitWriter counter{nullptr, 0, 0, false};
    PutSbrPayload(counter, element, envelopeBands);
    const int32_t payloadBytes = (counter.bits + 7) / 8;  // well below the 15 of the escape
    PutBits(writer, kFil, 3);
    PutBits(writer, static_cast<uint32_t>(payloadBytes), 4);
    const int32_t start = writer.bits;
    PutSbrPayload(writer, element, envelopeBands);
    PutBits(writer, 0, payloadBytes * 8 - (writer.bits - start));
}

void PutAdtsHeader(BitWriter& writer, const StreamConfig& config, int32_t frameBytes)
{
    PutBits(writer, 0xFFF, 12);
    PutBits(writer, static_cast<uint32_t>(config.mpegVersionBit), 1);
    PutBits(writer, 0, 2);  // layer
    PutBits(writer, 1, 1);  // protection_absent
    PutBits(writer, static_cast<uint32_t>(config.profile), 2);
    PutBits(writer, static_cast<uint32_t>(config.sampleRateIndex), 4);
    PutBits(writer, 0, 1);  // private bit
    PutBits(writer, static_cast<uint32_t>(config.channelConfig), 3);
    PutBits(writer, 0, 4);  // original/copy, home, copyright id bit and start
    PutBits(writer, static_cast<uint32_t>(frameBytes), 13);
    PutBits(writer, 0x7FF, 11);  // buffer fullness: variable rate
    PutBits(writer, 0, 2);       // one raw data block
}

void PutRawDataBlock(BitWriter& writer, const StreamConfig& config, bool sbr)
{
    const int32_t envelopeBands = sbr ? SbrLowResolutionBands(config.sampleRateIndex) : 0;
    uint32_t nextTag[8] = {};
    for (int32_t e = 0; e < kLayoutElements[config.channelConfig]; ++e) {
        const ElementId element = kLayouts[config.channelConfig][e];
        PutBits(writer, element, 3);
        PutBits(writer, nextTag[element]++, 4);  // element_instance_tag, counted per kind
        if (element == kCpe) {
            PutBits(writer, 0, 1);  // common_window: each channel has its own ics_info
            PutSilentChannel(writer);
            PutSilentChannel(writer);
        } else {
            PutSilentChannel(writer);
        }
        if (sbr && element != kLfe) PutSbrFill(writer, element, envelopeBands);
    }
    PutBits(writer, kEnd, 3);
    if ((writer.bits & 7) != 0) PutBits(writer, 0, 8 - (writer.bits & 7));
}

bool Buildable(const StreamConfig& config, bool sbr)
{
    if (config.mpegVersionBit != 0 && config.mpegVersionBit != 1) return false;
    if (config.channelConfig < 1 || config.channelConfig > 7) return false;
    if (config.sampleRateIndex < 0 || config.sampleRateIndex > 12) return false;
    if (config.profile != kProfileMain && config.profile != kProfileLc && config.profile != kProfileLtp)
        return false;
    if (sbr && (config.profile != kProfileLc || config.sampleRateIndex < kFirstSbrCoreIndex ||
                config.sampleRateIndex > kLastSbrCoreIndex))
        return false;
    return true;
}

}  // namespace

bool ReadStreamConfig(const uint8_t* frame, size_t size, StreamConfig* config)
{
    AdtsHeader header;
    if (config == nullptr || !ParseAdtsHeader(frame, size, &header)) return false;
    config->mpegVersionBit = (frame[1] >> 3) & 1;
    config->profile = header.profile;
    config->sampleRateIndex = header.sampleRateIndex;
    config->channelConfig = header.channelConfig;
    return true;
}

int32_t WriteSilentFrame(const StreamConfig& config, bool sbr, uint8_t* out, int32_t room)
{
    if (out == nullptr || room <= 0 || !Buildable(config, sbr)) return -1;
    BitWriter counter{nullptr, 0, 0, false};
    PutAdtsHeader(counter, config, 0);
    PutRawDataBlock(counter, config, sbr);
    const int32_t frameBytes = counter.bits / 8;
    if (frameBytes > room) return -1;

    BitWriter writer{out, room, 0, false};
    PutAdtsHeader(writer, config, frameBytes);
    PutRawDataBlock(writer, config, sbr);
    return writer.overflowed ? -1 : frameBytes;
}

int32_t WriteSilentFrameLike(const uint8_t* header, int32_t headerBytes, bool sbr, uint8_t* out, int32_t room)
{
    StreamConfig config;
    if (header == nullptr || headerBytes <= 0 || !ReadStreamConfig(header, static_cast<size_t>(headerBytes), &config))
        return -1;
    return WriteSilentFrame(config, sbr, out, room);
}
