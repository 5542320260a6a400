// SPDX-License-Identifier: GPL-2.0-or-later
// The silent frame: its layout, its refusals, and that FAAD2 (through the module's decode
// path) and ffmpeg both decode it to digital silence, alone and after a real stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "decode/frame_decoder.h"
#include "stream/adts_header.h"
#include "stream/silent_frame.h"
#include "test_support.h"

namespace {

// ADTS sampling-frequency indices: 3 is 48000 Hz down through 8 at 16000 Hz. The profile values
// below are the ADTS two-bit profile field, where 0 is Main, 1 LC, 2 SSR and 3 LTP.
constexpr int32_t kRate48 = 3;
constexpr int32_t kRate44 = 4;
constexpr int32_t kRate32 = 5;
constexpr int32_t kRate24 = 6;
constexpr int32_t kRate22 = 7;
constexpr int32_t kRate16 = 8;
constexpr int32_t kMain = 0;
constexpr int32_t kLc = 1;
constexpr int32_t kSsr = 2;
constexpr int32_t kLtp = 3;

// One parameterised case: the header fields a silent frame is built from, whether it carries SBR
// data, and how many interleaved channels each decoder is expected to return.
struct SilentCase {
    const char* name;
    StreamConfig config;
    bool sbr;
    int32_t faadChannels;    // FAAD2 as the module configures it: mono widened, 5 and 6 folded
    int32_t ffmpegChannels;  // ffmpeg: mono SBR widened (it may carry parametric stereo)
};

// SBR cases give a core rate index, and the output runs at twice that rate. Index 6 (24000 Hz)
// gives 48 kHz, and index 11 (8000 Hz) gives 16 kHz in the last case. Channel config 7 returns 8
// channels from both decoders. Only five_ch_lc_48k sets the MPEG version bit.
const SilentCase kCases[] = {
    {"mono_lc_44k", {0, kLc, kRate44, 1}, false, 2, 1},
    {"mono_lc_48k", {0, kLc, kRate48, 1}, false, 2, 1},
    {"stereo_lc_44k", {0, kLc, kRate44, 2}, false, 2, 2},
    {"stereo_lc_48k", {0, kLc, kRate48, 2}, false, 2, 2},
    {"surround51_lc_44k", {0, kLc, kRate44, 6}, false, 2, 6},
    {"surround51_lc_48k", {0, kLc, kRate48, 6}, false, 2, 6},
    {"three_ch_lc_32k", {0, kLc, kRate32, 3}, false, 3, 3},
    {"four_ch_lc_48k", {0, kLc, kRate48, 4}, false, 4, 4},
    {"five_ch_lc_48k", {1, kLc, kRate48, 5}, false, 2, 5},
    {"seven1_lc_48k", {0, kLc, kRate48, 7}, false, 8, 8},
    {"stereo_main_48k", {0, kMain, kRate48, 2}, false, 2, 2},
    {"stereo_ltp_44k", {0, kLtp, kRate44, 2}, false, 2, 2},
    {"mono_sbr_48k", {0, kLc, kRate24, 1}, true, 2, 2},
    {"stereo_sbr_48k", {0, kLc, kRate24, 2}, true, 2, 2},
    {"stereo_sbr_44k", {0, kLc, kRate22, 2}, true, 2, 2},
    {"stereo_sbr_32k", {0, kLc, kRate16, 2}, true, 2, 2},
    {"surround51_sbr_48k", {0, kLc, kRate24, 6}, true, 2, 6},
    {"stereo_sbr_16k", {0, kLc, 11, 2}, true, 2, 2},
};

// SBR doubles the output per frame: 1024 core samples become 2048 per channel.
int32_t SamplesPerChannel(const SilentCase& c) { return c.sbr ? 2048 : 1024; }

// Builds into a buffer of the largest permitted size, then trims it to the returned length. A
// refusal records a failure but still returns an empty frame, so the calling test carries on.
Bytes SilentFrame(const StreamConfig& config, bool sbr)
{
    Bytes frame(kSilentFrameMaxBytes);
    const int32_t length = WriteSilentFrame(config, sbr, frame.data(), static_cast<int32_t>(frame.size()));
    EXPECT_GT(length, 0);
    frame.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return frame;
}

// Concatenates count copies of the frame; a count of zero or less gives an empty stream.
Bytes Repeat(const Bytes& frame, int32_t count)
{
    Bytes out;
    for (int32_t k = 0; k < count; ++k) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

int32_t CountNonZero(const int16_t* samples, size_t count)
{
    int32_t nonZero = 0;
    for (size_t i = 0; i < count; ++i) nonZero += samples[i] != 0;
    return nonZero;
}

// The absolute value is taken in int32_t, so a sample of -32768 counts as 32768 without
// overflowing int16_t.
int32_t Peak(const Samples& samples)
{
    int32_t peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
    return peak;
}

// ffmpeg's decode of an ADTS stream as 16-bit samples, all channels interleaved.
bool FfmpegDecode(const Bytes& stream, const std::string& name, Samples* decoded)
{
    // The process id and the case name keep concurrent test runs from writing the same temporary
    // file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("brelk-silent-" + std::to_string(getpid()) + "-" + name + ".aac");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    std::fclose(file);
    if (!written) return false;
    const bool decodedAll = FfmpegDecodeAdts(path.string(), decoded);
    std::filesystem::remove(path);
    return decodedAll;
}

// Each test below runs once per entry of kCases.
class SilentFrameDecodeTest : public ::testing::TestWithParam<SilentCase> {};

// Names the instantiated tests after the case. gtest needs every name unique and made only of
// letters, digits and underscores, which each kCases name is.
std::string CaseName(const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; }

// Shown by name: the record's padding bytes are not for printing.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

// The frame must describe itself: a 7-byte header means no CRC, one raw data block, a length field
// equal to the real size, and the same four configuration fields it was built from.
TEST_P(SilentFrameDecodeTest, HeaderDescribesTheFrameAndTheConfiguration)
{
    const SilentCase& c = GetParam();
    const Bytes frame = SilentFrame(c.config, c.sbr);
    AdtsHeader header;
    ASSERT_TRUE(ParseAdtsHeader(frame.data(), frame.size(), &header));
    EXPECT_EQ(header.frameBytes, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(header.headerBytes, 7);
    EXPECT_EQ(header.rawBlocks, 1);
    StreamConfig read;
    ASSERT_TRUE(ReadStreamConfig(frame.data(), frame.size(), &read));
    EXPECT_EQ(read.mpegVersionBit, c.config.mpegVersionBit);
    EXPECT_EQ(read.profile, c.config.profile);
    EXPECT_EQ(read.sampleRateIndex, c.config.sampleRateIndex);
    EXPECT_EQ(read.channelConfig, c.config.channelConfig);
    EXPECT_LE(static_cast<int32_t>(frame.size()), kSilentFrameMaxBytes);
}

TEST_P(SilentFrameDecodeTest, FaadDecodesDigitalSilence)
{
    const SilentCase& c = GetParam();
    constexpr int32_t kFrames = 8;
    const Bytes stream = Repeat(SilentFrame(c.config, c.sbr), kFrames);
    const int32_t frameSamples = c.faadChannels * SamplesPerChannel(c);
    // Filled with a 0x5A5A pattern and sized for one frame more than is fed in, so that an extra
    // frame of output shows up in the count. For stereo_lc_48k, frameSamples is 2 × 1024 = 2048,
    // and 8 frames must give exactly 16384 samples.
    Samples decoded(static_cast<size_t>(kFrames + 1) * frameSamples, 0x5A5A);
    const int32_t got = DecodeFrames(stream.data(), static_cast<int32_t>(stream.size()), decoded.data(),
                                     static_cast<int32_t>(decoded.size()));
    ASSERT_EQ(got, kFrames * frameSamples);
    EXPECT_EQ(CountNonZero(decoded.data(), static_cast<size_t>(got)), 0);
}

// ffmpeg decodes every frame (no priming loss) and, for SBR, at twice the core rate:
// frames without SBR data would lock it to the core rate.
TEST_P(SilentFrameDecodeTest, FfmpegDecodesDigitalSilence)
{
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    const SilentCase& c = GetParam();
    constexpr int32_t kFrames = 12;
    Samples decoded;
    ASSERT_TRUE(FfmpegDecode(Repeat(SilentFrame(c.config, c.sbr), kFrames), c.name, &decoded));
    // Every input frame must come out, at the output rate. For mono_sbr_48k that is 12 × 2048 × 2
    // = 49152 samples.
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames) * SamplesPerChannel(c) * c.ffmpegChannels);
    EXPECT_EQ(CountNonZero(decoded.data(), decoded.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, SilentFrameDecodeTest, ::testing::ValuesIn(kCases), CaseName);

// Once an SBR stream has begun, a gap may hold the frame without SBR data: both decoders
// stay at twice the core rate and silent.
TEST(SilentSbrFrame, GapWithoutSbrDataKeepsSbrMode)
{
    // A 24 kHz LC core. The stream is two frames with SBR data, three core-only frames, then one
    // with SBR again: six frames in all.
    const StreamConfig config{0, kLc, kRate24, 2};
    const Bytes withSbr = SilentFrame(config, true);
    const Bytes coreOnly = SilentFrame(config, false);
    Bytes stream = Repeat(withSbr, 2);
    const Bytes gap = Repeat(coreOnly, 3);
    stream.insert(stream.end(), gap.begin(), gap.end());
    stream.insert(stream.end(), withSbr.begin(), withSbr.end());
    constexpr int32_t kFrames = 6;
    // Two channels of 2048 samples each, the SBR output size, for every frame including the three
    // core-only ones.
    constexpr int32_t kFrameSamples = 2 * 2048;

    // The FAAD2 check runs before the ffmpeg skip, so it runs even where ffmpeg is absent.
    Samples faad(static_cast<size_t>(kFrames + 1) * kFrameSamples, 0x5A5A);
    ASSERT_EQ(DecodeFrames(stream.data(), static_cast<int32_t>(stream.size()), faad.data(),
                           static_cast<int32_t>(faad.size())),
              kFrames * kFrameSamples);
    EXPECT_EQ(CountNonZero(faad.data(), static_cast<size_t>(kFrames) * kFrameSamples), 0);

    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
    Samples decoded;
    ASSERT_TRUE(FfmpegDecode(stream, "sbr-gap", &decoded));
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames) * kFrameSamples);
    EXPECT_EQ(CountNonZero(decoded.data(), decoded.size()), 0);
}

// After real audio the decoder's overlap tail plays out in the first silent frame; every
// later one is exactly silent, and the tail is no louder than the audio before it.
TEST(SilentFrameAfterStream, DecaysToSilence)
{
    for (const char* fixture : {"tones48.aac", "stereo44.aac", "surround51.aac", "mono44.aac"}) {
        SCOPED_TRACE(fixture);
        const std::vector<Bytes> stream = LoadAdtsFrames(fixture);
        ASSERT_GE(stream.size(), 20u);
        const Bytes& first = stream.front();
        Bytes silent(kSilentFrameMaxBytes);
        // The silent frame copies the configuration from the fixture's first frame header, without
        // SBR.
        const int32_t silentBytes = WriteSilentFrameLike(first.data(), static_cast<int32_t>(first.size()), false,
                                                         silent.data(), static_cast<int32_t>(silent.size()));
        ASSERT_GT(silentBytes, 0);
        silent.resize(static_cast<size_t>(silentBytes));

        // Twenty real frames followed by five silent ones. Output 20 is the first silent frame,
        // which carries the overlap tail.
        std::vector<Bytes> frames(stream.begin(), stream.begin() + 20);
        constexpr size_t kSilentFrames = 5;
        for (size_t k = 0; k < kSilentFrames; ++k) frames.push_back(silent);
        const std::vector<Samples> outputs = ContinuousDecode(frames);
        ASSERT_EQ(outputs.size(), frames.size());

        int32_t audioPeak = 0;
        // Output 0, the decoder's first output, is left out of the audio peak.
        for (size_t k = 1; k < 20; ++k) audioPeak = std::max(audioPeak, Peak(outputs[k]));
        const Samples& lastAudio = outputs[19];
        // The last audio frame must really be loud, otherwise the silence checks that follow would
        // prove nothing.
        EXPECT_GT(Peak(lastAudio), 1000);
        EXPECT_LE(Peak(outputs[20]), audioPeak);
        for (size_t k = 21; k < outputs.size(); ++k) {
            ASSERT_EQ(outputs[k].size(), lastAudio.size());
            EXPECT_EQ(CountNonZero(outputs[k].data(), outputs[k].size()), 0) << "silent frame " << k - 20;
        }
    }
}

// A silent frame ahead of a stream primes a fresh decoder: the stream's first frame then
// comes out as the decoder's fade-in from zero history, and the rest as in a plain run.
TEST(SilentFrameAfterStream, PrimingKeepsTheStreamFromItsSecondFrame)
{
    const std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> primed;
    primed.push_back(SilentFrame({0, kLc, kRate48, 2}, false));
    primed.insert(primed.end(), stream.begin(), stream.begin() + 12);
    // The plain run decodes the same 12 stream frames without the leading silent frame. Index k of
    // the primed run therefore lines up with index k - 1 of the plain run.
    const std::vector<Samples> plain = ContinuousDecode(std::vector<Bytes>(stream.begin(), stream.begin() + 12));
    const std::vector<Samples> withSilence = ContinuousDecode(primed);
    ASSERT_EQ(withSilence.size(), 13u);
    EXPECT_EQ(CountNonZero(withSilence[0].data(), withSilence[0].size()), 0);
    // The stream's first frame (primed index 1) is skipped; from its second frame on, the output
    // must match exactly.
    for (size_t k = 2; k < 13; ++k) EXPECT_EQ(withSilence[k], plain[k - 1]) << "frame " << k - 1;
}

TEST(SilentFrameRefusal, BadHeadersAndShortRooms)
{
    const std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    // The first 7 bytes of a real stream frame: a valid header with no CRC.
    const Bytes good(stream.front().begin(), stream.front().begin() + 7);
    // Rewrites byte 2 as the profile (2 bits), the rate index (4 bits), a zero private bit and the
    // high bit of the channel config. The low two channel bits go into the top of byte 3. For
    // example, channels 6 (binary 110) sets bit 0 of byte 2 and puts 10 in the top of byte 3.
    auto withConfig = [&](int32_t profile, int32_t rateIndex, int32_t channels) {
        Bytes h = good;
        h[2] = static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | (channels >> 2));
        h[3] = static_cast<uint8_t>((h[3] & 0x3F) | ((channels & 3) << 6));
        return h;
    };
    Bytes noSync = good;
    // Byte 1 must begin with the last four bits of the 12-bit sync word, and 0x01 does not.
    noSync[1] = 0x01;
    struct Refusal {
        const char* name;
        Bytes header;
        int32_t headerBytes;
        bool sbr;
        int32_t room;
    };
    const Refusal refusals[] = {
        {"no sync word", noSync, 7, false, kSilentFrameMaxBytes},
        {"header cut short", good, 6, false, kSilentFrameMaxBytes},
        {"no header bytes", good, 0, false, kSilentFrameMaxBytes},
        {"channel config 0 (PCE)", withConfig(kLc, kRate48, 0), 7, false, kSilentFrameMaxBytes},
        {"reserved rate 13", withConfig(kLc, 13, 2), 7, false, kSilentFrameMaxBytes},
        {"reserved rate 14", withConfig(kLc, 14, 2), 7, false, kSilentFrameMaxBytes},
        {"escape rate 15", withConfig(kLc, 15, 2), 7, false, kSilentFrameMaxBytes},
        {"SSR profile", withConfig(kSsr, kRate48, 2), 7, false, kSilentFrameMaxBytes},
        {"SBR on Main", withConfig(kMain, kRate24, 2), 7, true, kSilentFrameMaxBytes},
        {"SBR on LTP", withConfig(kLtp, kRate24, 2), 7, true, kSilentFrameMaxBytes},
        {"SBR on a 48 kHz core", withConfig(kLc, kRate48, 2), 7, true, kSilentFrameMaxBytes},
        {"SBR on a 32 kHz core", withConfig(kLc, kRate32, 2), 7, true, kSilentFrameMaxBytes},
        {"SBR on a 7350 Hz core", withConfig(kLc, 12, 2), 7, true, kSilentFrameMaxBytes},
        {"no room", good, 7, false, 0},
        {"negative room", good, 7, false, -5},
        {"room for the header only", good, 7, false, 7},
        {"room one byte short", good, 7, false, -1},         // -1: the frame's length minus one
        {"SBR room one byte short", withConfig(kLc, kRate24, 6), 7, true, -1},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        int32_t room = r.room;
        // A room of -1 stands for the real frame length minus one, found by building once with
        // full room. The assert makes sure that build succeeded with a frame longer than one byte
        // past the header.
        if (room == -1) {
            uint8_t probe[kSilentFrameMaxBytes];
            room = WriteSilentFrameLike(r.header.data(), 7, r.sbr, probe, kSilentFrameMaxBytes) - 1;
            ASSERT_GT(room, 7);
        }
        // The 0xA5 pattern must survive from the given room to the end, and from byte 0 when the
        // room is zero or negative. Bytes inside the room are not checked.
        Bytes out(kSilentFrameMaxBytes + 16, 0xA5);
        EXPECT_EQ(WriteSilentFrameLike(r.header.data(), r.headerBytes, r.sbr, out.data(), room), -1);
        const size_t untouchedFrom = room > 0 ? static_cast<size_t>(room) : 0;
        for (size_t i = untouchedFrom; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
    }
    uint8_t out[kSilentFrameMaxBytes];
    // A null header or output is refused. So are a version bit of 2 (the field has one bit), a
    // negative profile, and a channel config of 8 (the field has three bits).
    EXPECT_EQ(WriteSilentFrameLike(nullptr, 7, false, out, kSilentFrameMaxBytes), -1);
    EXPECT_EQ(WriteSilentFrameLike(good.data(), 7, false, nullptr, kSilentFrameMaxBytes), -1);
    EXPECT_EQ(WriteSilentFrame({2, kLc, kRate48, 2}, false, out, kSilentFrameMaxBytes), -1);
    EXPECT_EQ(WriteSilentFrame({0, -1, kRate48, 2}, false, out, kSilentFrameMaxBytes), -1);
    EXPECT_EQ(WriteSilentFrame({0, kLc, kRate48, 8}, false, out, kSilentFrameMaxBytes), -1);
}

// The exact room is enough; a header with a CRC gives a frame without one.
TEST(SilentFrameLike, ExactRoomAndCrcHeader)
{
    const Bytes header = LoadAdtsFrames("stereo44.aac").front();
    // Nine bytes: the 7-byte header plus its 2-byte CRC, which is present once protection_absent
    // is cleared.
    Bytes crcHeader(header.begin(), header.begin() + 9);
    crcHeader[1] = static_cast<uint8_t>(crcHeader[1] & 0xFE);  // protection_absent 0: a CRC follows
    uint8_t probe[kSilentFrameMaxBytes];
    const int32_t length = WriteSilentFrameLike(crcHeader.data(), 9, false, probe, kSilentFrameMaxBytes);
    ASSERT_GT(length, 7);
    Bytes exact(static_cast<size_t>(length));
    // With room equal to the length just measured, the build must succeed and give the same bytes.
    // The frame it gives has a plain 7-byte header, with the rate and channels kept.
    ASSERT_EQ(WriteSilentFrameLike(crcHeader.data(), 9, false, exact.data(), length), length);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), probe));
    AdtsHeader parsed;
    ASSERT_TRUE(ParseAdtsHeader(exact.data(), exact.size(), &parsed));
    EXPECT_EQ(parsed.headerBytes, 7);
    EXPECT_EQ(parsed.sampleRate, 44100);
    EXPECT_EQ(parsed.channelConfig, 2);
    EXPECT_EQ(parsed.frameBytes, length);
}

// Every header field combination either gives a frame that describes itself and fits
// kSilentFrameMaxBytes, with nothing written past it, or is refused with nothing written.
TEST(SilentFrameRefusal, EveryConfigurationBuildsWithinBoundsOrIsRefused)
{
    int32_t built = 0;
    // Covers every value of the two-bit profile, the four-bit rate index and the three-bit channel
    // config, with and without SBR.
    for (int32_t profile = 0; profile < 4; ++profile)
        for (int32_t rate = 0; rate < 16; ++rate)
            for (int32_t channels = 0; channels < 8; ++channels)
                for (bool sbr : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "profile " << profile << " rate " << rate << " channels "
                                                      << channels << " sbr " << sbr);
                    // The 16 bytes beyond the room passed in act as a guard that must stay 0xA5.
                    Bytes out(kSilentFrameMaxBytes + 16, 0xA5);
                    const int32_t length =
                        WriteSilentFrame({0, profile, rate, channels}, sbr, out.data(), kSilentFrameMaxBytes);
                    // Buildable means not SSR, a rate index up to 12 and at least one channel. SBR
                    // further needs LC and a core index from 6 to 11, that is 24000 down to 8000
                    // Hz.
                    const bool buildable = profile != kSsr && rate <= 12 && channels >= 1 &&
                                           (!sbr || (profile == kLc && rate >= kRate24 && rate <= 11));
                    ASSERT_EQ(length > 0, buildable);
                    const size_t untouchedFrom = length > 0 ? static_cast<size_t>(length) : 0;
                    for (size_t i = untouchedFrom; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
                    if (length < 0) continue;
                    ++built;
                    AdtsHeader header;
                    ASSERT_TRUE(ParseAdtsHeader(out.data(), out.size(), &header));
                    EXPECT_EQ(header.frameBytes, length);
                }
    // 3 profiles × 13 rates × 7 channel configs without SBR, plus LC × 6 rates × 7 channel configs
    // with SBR: 273 + 42 = 315 frames.
    EXPECT_EQ(built, 3 * 13 * 7 + 6 * 7);
}
