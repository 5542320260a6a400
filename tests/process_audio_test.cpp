// SPDX-License-Identifier: GPL-2.0-or-later
// The host audio filter frame by frame: what it gathers, when it leaves the audio alone,
// what it lays where, and how it holds up against a host that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "filter_fixture.h"
#include "plugin/cpu_gate.h"
#include "plugin/filter_table.h"
#include "plugin/process_audio.h"
#include "stream/block_format.h"
#include "stream/block_writer.h"

namespace {

constexpr int32_t kRate48 = 48000;
const FrameRate k25{25, 1};

Samples Noise(size_t sampleFrames, uint32_t seed)
{
    std::mt19937 random(seed);
    Samples s(sampleFrames * 2);
    for (auto& v : s) v = static_cast<int16_t>(random() & 0xFFFF);
    return s;
}

// Largest difference of `out` against the reference from sample frame `from` on.
int32_t MaxDifference(const Samples& out, const Samples& reference, int64_t from, size_t first = 0,
                      size_t count = SIZE_MAX)
{
    const size_t n = std::min(count * 2, out.size() - first * 2);
    return Compare(reference.data() + 2 * (from + static_cast<int64_t>(first)), out.data() + 2 * first, n).maxDifference;
}

bool IsSilent(const int16_t* p, size_t samples)
{
    for (size_t i = 0; i < samples; ++i)
        if (p[i] != 0) return false;
    return true;
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { edit = WrapFixture("tones48.aac", Wide16); }
    WrappedEdit edit;
};

}  // namespace

TEST(FilterTable, DescribesTheFilterAndItsCheckBox)
{
    const FilterTable* table = GetFilterTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(table->flags), 0x00240800u);
    EXPECT_STREQ(table->name, "Brelk");
    EXPECT_EQ(table->checkCount, 1);
    EXPECT_STREQ(table->checkLabels[0],
                 "\x95\xDB\x91\xB6\x8E\x9E\x82\xE0\x83\x66\x83\x52\x81\x5B\x83\x68\x82\xB7\x82\xE9");
    EXPECT_EQ(table->checkDefaults[0], 0);
    EXPECT_EQ(table->processFunction, &CheckedProcessAudio);  // ProcessAudio behind the SSE2 check
    EXPECT_STREQ(table->information, "Brelk by Tavo");
    EXPECT_EQ(table->checkStates, nullptr);
    EXPECT_EQ(table->hostServices, nullptr);
    EXPECT_EQ(GetFilterTable(), table);
}

TEST_F(FilterTest, GathersTheLookbackTheCurrentAndTheNextFrame)
{
    struct Case {
        const char* what;
        int32_t sampleRate;
        FrameRate rate;
        int32_t current;  // negative: counted from the last frame
        int32_t first, end;  // frames read: [first, end), relative to current
    };
    const Case cases[] = {
        {"25 fps, frame 0", kRate48, k25, 0, 0, 2},
        {"25 fps, frame 1", kRate48, k25, 1, -1, 2},
        {"25 fps, middle: 3 frames of 1920 precede", kRate48, k25, 20, -3, 2},
        {"25 fps, last frame", kRate48, k25, -1, -3, 1},
        {"60 fps: 6 frames of 800 precede, 2 follow (a block's length)", kRate48, {60, 1}, 30, -6, 3},
        {"119.88 fps: 11 frames of 400 precede, 3 follow", kRate48, {120000, 1001}, 30, -11, 4},
        {"30000/1001 fps: 3 frames of 1601", kRate48, {30000, 1001}, 30, -3, 2},
        {"10 fps: one frame of 4800", kRate48, {10, 1}, 5, -1, 2},
        {"6 fps: no room left for the lookback", kRate48, {6, 1}, 5, 0, 2},
        {"5 fps at 96 kHz: only the current frame fits", 96000, {5, 1}, 3, 0, 1},
        {"2 fps at 48 kHz: a frame longer than the buffer", kRate48, {2, 1}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const int64_t seconds = 5;
        const Samples audio = Noise(static_cast<size_t>(seconds * c.sampleRate), 1);
        HostEmulator host(audio, c.sampleRate, c.rate);
        std::vector<int32_t> log;
        RecordReads(host, audio, log);
        const int32_t current = c.current >= 0 ? c.current : host.frameCount() + c.current;
        const Samples out = RunFrame(host, audio, current);
        std::vector<int32_t> expected = Range(current + c.first, current + c.end);
        if (c.current < 0 && c.first < -1) {
            // The last frame may be short: the one before it is read first to learn how
            // long a whole frame is, and then not read again.
            expected.erase(std::find(expected.begin(), expected.end(), current - 1));
            expected.insert(expected.begin(), current - 1);
        }
        EXPECT_EQ(log, expected) << c.what;
        EXPECT_EQ(out, FrameAudio(host, audio, current)) << c.what << ": no blocks, audio untouched";
    }
}

TEST(FilterReadsOn, ToTheGridOfTheBlocksAfterACutTail)
{
    // A Wide16 clip starting inside a block's frame, right at the end of a 60 fps host frame
    // of the user's noise. Nothing in the tail shows where it starts, and the next two valid
    // blocks, whose grid gives the cut block's slot, lie past the frames a call reads anyway.
    // The filter reads on to them: the user's audio stays up to the slot's start.
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    const Samples carrier = WrapFrames(frames, Wide16, 1024, 0, 1024 * static_cast<int64_t>(frames.size()));
    const int64_t slot = 10 * 1024;       // the cut block's sample frame in the carrier
    const int64_t cutInto = 40;           // sample frames of its bytes cut away, inside its frame
    const int64_t userFrames = 25 * 800;  // host frames 0-24 hold the user's noise
    Samples timeline = Noise(static_cast<size_t>(userFrames), 7);
    timeline.insert(timeline.end(), carrier.begin() + 2 * (slot + cutInto), carrier.end());
    HostEmulator host(timeline, kRate48, {60, 1});
    std::vector<int32_t> log;
    RecordReads(host, timeline, log);

    const int32_t current = 24;
    const Samples out = RunFrame(host, timeline, current);
    const int32_t readEnd = TailGridGatherEnd(current, host.frameCount(), 800);
    ASSERT_GT(readEnd, PlanGather(current, host.frameCount(), 800, FrameRoom(800)).end);
    EXPECT_EQ(*std::max_element(log.begin(), log.end()), readEnd - 1);
    const int64_t slotStart = userFrames - cutInto;  // on the timeline
    const size_t kept = static_cast<size_t>(slotStart - host.frameStart(current));
    const Samples before = FrameAudio(host, timeline, current);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * kept), before.begin()))
        << "the user's audio before the cut block's slot is silenced";
    EXPECT_TRUE(IsSilent(out.data() + 2 * kept, 2 * static_cast<size_t>(cutInto)));

    // A frame with no cut tail near it reads no further than the plan.
    log.clear();
    RunFrame(host, timeline, 40);
    EXPECT_EQ(log, Range(34, 43));
}

TEST_F(FilterTest, LookbackMakesEveryFrameTheStreamsAudio)
{
    // At 60 fps a frame is 800 sample frames: with only the previous frame gathered, the
    // window's first block (decoded cold) would reach into the current frame.
    HostEmulator host(edit.carrier, kRate48, {60, 1});
    for (int32_t f : {3, 7, 31, 77, host.frameCount() - 2, host.frameCount() - 1}) {
        const Samples out = RunFrame(host, edit.carrier, f);
        const int64_t start = host.frameStart(f);
        const size_t skip = start < edit.secondBlock ? static_cast<size_t>(edit.secondBlock - start) : 0;
        EXPECT_LE(MaxDifference(out, edit.reference, start, skip), 1) << "frame " << f;
    }
}

TEST_F(FilterTest, SavingDecodesOnlyWhenTheBoxIsTicked)
{
    HostEmulator host(edit.carrier, kRate48, k25);
    const int32_t f = 20;
    const Samples playback = RunFrame(host, edit.carrier, f);
    ASSERT_NE(playback, FrameAudio(host, edit.carrier, f));
    const int32_t readsInPlayback = host.readFrameAudioCalls();

    host.setSaving(true);
    EXPECT_EQ(RunFrame(host, edit.carrier, f), FrameAudio(host, edit.carrier, f));
    EXPECT_EQ(host.readFrameAudioCalls(), readsInPlayback) << "no ReadFrameAudio while saving with the box clear";

    host.setDecodeWhileSaving(true);
    EXPECT_EQ(RunFrame(host, edit.carrier, f), playback);
    EXPECT_EQ(host.readFrameAudioCalls(), 2 * readsInPlayback);
    // The box is read only while saving.
    host.setSaving(false);
    EXPECT_EQ(RunFrame(host, edit.carrier, f), playback);
}

TEST_F(FilterTest, AudioWithoutValidBlocksKeepsAllButTheBlocksBytes)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> badSum = BlocksOf(frames), badMarker = BlocksOf(frames);
    for (Bytes& b : badSum) b[b.size() - 16] ^= 1;
    for (Bytes& b : badMarker) b[b.size() - 1] = 1;
    // Signatures of both forms in noise, with no block behind them.
    Samples signaturesOnly = Noise(20000, 3);
    for (size_t at = 100; at + 40 < signaturesOnly.size(); at += 700) {
        std::memcpy(signaturesOnly.data() + at, kWideSignature, 8);
        std::memcpy(signaturesOnly.data() + at + 20, kNarrowSignature, 16);
    }
    // Without a signature (or an end marker) the audio is untouched.
    const std::pair<const char*, Samples> untouched[] = {
        {"noise", Noise(100000, 2)},
        {"silence", Samples(100000, 0)},
    };
    for (const auto& [what, audio] : untouched) {
        HostEmulator host(audio, kRate48, k25);
        for (int32_t f : {0, 3, host.frameCount() - 1})
            EXPECT_EQ(RunFrame(host, audio, f), FrameAudio(host, audio, f)) << what << " frame " << f;
    }
    // Refused blocks decode to nothing, and their bytes never reach the host: carriers of
    // refused blocks on silence come back silent; in noise, only samples that a found
    // block's bytes may take change, and they become silence.
    const std::pair<const char*, Samples> refused[] = {
        {"bad checksums", WrapBlocks(badSum, Wide16, kBlockSpacing, 0, 100000)},
        {"END\\1 markers, Narrow8", WrapBlocks(badMarker, Narrow8, kBlockSpacing, 0, 100000)},
        {"signatures only", signaturesOnly},
    };
    for (const auto& [what, audio] : refused) {
        HostEmulator host(audio, kRate48, k25);
        for (int32_t f : {0, 3, host.frameCount() - 1}) {
            const Samples in = FrameAudio(host, audio, f);
            const Samples out = RunFrame(host, audio, f);
            ASSERT_EQ(out.size(), in.size());
            size_t silenced = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                if (out[i] == in[i]) continue;
                EXPECT_EQ(out[i], 0) << what << " frame " << f << " sample " << i;
                ++silenced;
            }
            if (f == 0) {
                EXPECT_GT(silenced, 0u) << what;
            }
        }
    }
    {
        // Before the first signature (sample 100) the noise is the host's.
        HostEmulator host(signaturesOnly, kRate48, k25);
        const Samples out = RunFrame(host, signaturesOnly, 0);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, signaturesOnly.begin()));
    }
}

TEST_F(FilterTest, AnEmptyFrameBlockEndsItsRunAndTheNextBlockStartsOne)
{
    // Block 12 (sample frame 12288) has an empty frame. Frame 6 at 25 fps covers
    // [11520, 13440): blocks before block 12 decode, the empty block's bytes and the rest of
    // its slot are silent, and block 13 (13312) starts a new run: a fresh decoder's fade-in.
    const auto frames = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> blocks = BlocksOf(frames);
    blocks[12] = MakeBlock(nullptr, 0);
    const Samples carrier = WrapBlocks(blocks, Wide16, kBlockSpacing, 0, 100000);
    HostEmulator host(carrier, kRate48, k25);
    const Samples out = RunFrame(host, carrier, 6);
    const int64_t start = host.frameStart(6);
    ASSERT_EQ(start, 11520);
    EXPECT_LE(MaxDifference(out, edit.reference, start, 0, 12288 - 11520), 1);
    EXPECT_TRUE(IsSilent(out.data() + 2 * (12288 - 11520), 2 * (13312 - 12288)));
    const Samples freshRun = ContinuousDecode({frames[13]}).at(0);
    const size_t tail = 2 * (13440 - 13312);
    ASSERT_EQ(out.size(), 2 * (13440 - 11520));
    EXPECT_TRUE(std::equal(freshRun.begin(), freshRun.begin() + static_cast<std::ptrdiff_t>(tail),
                           out.end() - static_cast<std::ptrdiff_t>(tail)));
    EXPECT_FALSE(IsSilent(out.data() + out.size() - tail, tail));

    // With the empty block ahead of all others in the window, the blocks after it decode as
    // a run of their own: as if it were not there.
    blocks = BlocksOf(frames);
    blocks[10] = MakeBlock(nullptr, 0);
    const Samples early = WrapBlocks(blocks, Wide16, kBlockSpacing, 0, 100000);
    HostEmulator earlyHost(early, kRate48, k25);
    EXPECT_EQ(RunFrame(earlyHost, early, 8), RunFrame(host, carrier, 8));  // window from frame 5 (9600)
    EXPECT_LE(MaxDifference(RunFrame(earlyHost, early, 8), edit.reference, earlyHost.frameStart(8)), 1);
}

TEST_F(FilterTest, Narrow8WindowsDecodeAsWide16Ones)
{
    const WrappedEdit narrow = WrapFixture("tones48.aac", Narrow8);
    HostEmulator wideHost(edit.carrier, kRate48, k25);
    HostEmulator narrowHost(narrow.carrier, kRate48, k25);
    for (int32_t f : {0, 1, 10, 30, wideHost.frameCount() - 2}) {
        const Samples w = RunFrame(wideHost, edit.carrier, f);
        const Samples n = RunFrame(narrowHost, narrow.carrier, f);
        EXPECT_EQ(w, n) << "frame " << f;
        EXPECT_NE(n, FrameAudio(narrowHost, narrow.carrier, f));
    }
}

TEST_F(FilterTest, BlocksOnRightChannelSamplesSwapTheChannels)
{
    // The whole carrier one sample later: every block starts on a right-channel sample,
    // so its decoded frame is laid one sample on, left in the right channel and right
    // in the next sample frame's left channel.
    Samples shifted(edit.carrier.size(), 0);
    std::copy(edit.carrier.begin(), edit.carrier.end() - 1, shifted.begin() + 1);
    HostEmulator host(shifted, kRate48, k25);
    const int32_t f = 20;
    const Samples out = RunFrame(host, shifted, f);
    const int64_t start = host.frameStart(f);
    EXPECT_LE(Compare(edit.reference.data() + 2 * start, out.data() + 1, out.size() - 1).maxDifference, 1);
    const std::vector<double> candidates = {440, 1000};
    EXPECT_EQ(DominantFrequency(out.data(), out.size() / 2, 0, kRate48, candidates), 1000);
    EXPECT_EQ(DominantFrequency(out.data(), out.size() / 2, 1, kRate48, candidates), 440);
}

TEST_F(FilterTest, FramesTheDecoderRefusesComeBackSilent)
{
    auto frames = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> reservedRate = frames, badPayload = frames;
    for (Bytes& f : reservedRate) f[2] = static_cast<uint8_t>((f[2] & ~0x3C) | (15 << 2));  // init fails
    for (Bytes& f : badPayload) std::fill(f.begin() + 7, f.end(), 0xFF);                    // decode fails
    for (const auto* set : {&reservedRate, &badPayload}) {
        const Samples carrier = WrapBlocks(BlocksOf(*set), Wide16, kBlockSpacing, 0, 100000);
        HostEmulator host(carrier, kRate48, k25);
        const Samples out = RunFrame(host, carrier, 10);
        ASSERT_FALSE(IsSilent(FrameAudio(host, carrier, 10).data(), out.size()));
        EXPECT_TRUE(IsSilent(out.data(), out.size()));
    }
}

TEST_F(FilterTest, CopyStartsAtTheBufferWhenTheCurrentFrameWasNotGathered)
{
    // currentFrame at frameCount = 2: frames 0 and 1 are gathered as for frame 0, and the
    // copy starts at the beginning of the buffer, i.e. frame 0's decoded audio.
    HostEmulator host(edit.carrier, kRate48, k25);
    host.quirks().frameCount = 2;
    const Samples frame0 = RunFrame(host, edit.carrier, 0);
    EXPECT_LE(MaxDifference(frame0, edit.reference, 0), 1);
    std::vector<int32_t> log;
    RecordReads(host, edit.carrier, log);
    host.quirks().currentFrame = 2;
    Samples audio = FrameAudio(host, edit.carrier, 0);
    host.processFrame(0, audio);
    EXPECT_EQ(log, Range(0, 2));
    EXPECT_EQ(audio, frame0);

    // Far past the end, or before the start: nothing is gathered, nothing changes.
    for (int32_t current : {2 + 3, 1000, INT32_MAX, -3, INT32_MIN}) {
        log.clear();
        host.quirks().currentFrame = current;
        audio = FrameAudio(host, edit.carrier, 0);
        host.processFrame(0, audio);
        EXPECT_TRUE(log.empty()) << current;
        EXPECT_EQ(audio, FrameAudio(host, edit.carrier, 0)) << current;
    }
    // currentFrame -1: frame 0 is read as the next frame and the copy starts with it.
    log.clear();
    host.quirks().currentFrame = -1;
    audio = FrameAudio(host, edit.carrier, 0);
    host.processFrame(0, audio);
    EXPECT_EQ(log, Range(0, 1));
    EXPECT_EQ(audio, frame0);
}

TEST_F(FilterTest, HostsWithNegativeOrImpossibleCountsGetTheirAudioBack)
{
    HostEmulator host(edit.carrier, kRate48, k25);
    const int32_t f = 10;
    const Samples original = FrameAudio(host, edit.carrier, f);
    struct Case {
        const char* what;
        std::function<void(HostQuirks&)> set;
        bool readsNothing;
    };
    const Case cases[] = {
        {"audioSampleCount 0", [](HostQuirks& q) { q.audioSampleCount = 0; }, true},
        {"audioSampleCount -5", [](HostQuirks& q) { q.audioSampleCount = -5; }, true},
        {"audioSampleCount INT32_MIN", [](HostQuirks& q) { q.audioSampleCount = INT32_MIN; }, true},
        {"frameCount -3", [](HostQuirks& q) { q.frameCount = -3; }, true},
        {"frameCount 0", [](HostQuirks& q) { q.frameCount = 0; }, true},
        {"frameCount INT32_MIN", [](HostQuirks& q) { q.frameCount = INT32_MIN; }, true},
        {"ReadFrameAudio writes nothing and returns -1000",
         [](HostQuirks& q) { q.readFrameAudio = [](int32_t, int16_t*) { return -1000; }; }, false},
        {"ReadFrameAudio writes nothing and returns INT32_MIN",
         [](HostQuirks& q) { q.readFrameAudio = [](int32_t, int16_t*) { return INT32_MIN; }; }, false},
    };
    for (const Case& c : cases) {
        host.quirks() = HostQuirks{};
        c.set(host.quirks());
        Samples audio = original;
        const int32_t calls = host.readFrameAudioCalls();
        EXPECT_EQ(host.processFrame(f, audio), 1) << c.what;
        audio.resize(original.size());
        EXPECT_EQ(audio, original) << c.what;
        if (c.readsNothing) {
            EXPECT_EQ(host.readFrameAudioCalls(), calls) << c.what;
        }
    }
}

TEST_F(FilterTest, DeliveredCountsAreClampedToTheRoomOfAFrame)
{
    // A host that writes its frame but claims far more: each frame is given its room
    // (n + n/16 + 16 sample frames) and no more, so the frames lie apart with silence
    // between them. The first block in the current frame no longer follows the one before
    // it at a decoded frame's spacing and starts a run; from the next block on the current
    // frame is the stream's audio.
    HostEmulator host(edit.carrier, kRate48, {10, 1});
    const int32_t f = 5;
    const int32_t n = host.frameLength(f);
    host.quirks().readFrameAudio = [&](int32_t frame, int16_t* buffer) -> int32_t {
        std::memcpy(buffer, edit.carrier.data() + 2 * host.frameStart(frame), static_cast<size_t>(n) * 4);
        return INT32_MAX;
    };
    const Samples out = RunFrame(host, edit.carrier, f);
    const int64_t start = host.frameStart(f);
    const int64_t firstBlock = (start + kBlockSpacing - 1) / kBlockSpacing * kBlockSpacing + kBlockSpacing;
    // The last block that starts in the frame is cut by its end; the one before it ends
    // where the cut one starts.
    const int64_t lastWhole = (start + n - 1) / kBlockSpacing * kBlockSpacing;
    ASSERT_GT(lastWhole, firstBlock);
    EXPECT_LE(MaxDifference(out, edit.reference, start, static_cast<size_t>(firstBlock - start),
                            static_cast<size_t>(lastWhole - firstBlock)),
              1);
}

TEST_F(FilterTest, ReportedLengthBeyondTheDeliveredAudio)
{
    // The host reports 500 sample frames more than it delivers: the copy carries on into
    // the next frame's decoded audio, which the filter gathered right behind it.
    HostEmulator host(edit.carrier, kRate48, k25);
    const int32_t f = 20;
    const int32_t n = host.frameLength(f);
    host.quirks().audioSampleCount = n + 500;
    const Samples out = RunFrame(host, edit.carrier, f);
    ASSERT_EQ(out.size(), static_cast<size_t>(n + 500) * 2);
    EXPECT_LE(MaxDifference(out, edit.reference, host.frameStart(f)), 1);

    // Reported so long that its room exceeds the buffer: untouched, nothing read.
    host.quirks().audioSampleCount = 23000;
    const int32_t calls = host.readFrameAudioCalls();
    Samples audio = FrameAudio(host, edit.carrier, f);
    host.processFrame(f, audio);
    EXPECT_EQ(host.readFrameAudioCalls(), calls);
    audio.resize(static_cast<size_t>(n) * 2);
    EXPECT_EQ(audio, FrameAudio(host, edit.carrier, f));
}

TEST_F(FilterTest, FramesLongerThanTheBuffer)
{
    // 2 fps at 48 kHz: 24000 sample frames a frame, more than the buffer's room for one.
    const Samples long48 = WrapFixture("tones48.aac", Wide16, 0, 60000).carrier;
    HostEmulator slow(long48, kRate48, {2, 1});
    ASSERT_LT(slow.frameLength(slow.frameCount() - 1), 24000);
    for (int32_t f = 0; f < slow.frameCount(); ++f) {
        EXPECT_EQ(RunFrame(slow, long48, f), FrameAudio(slow, long48, f)) << f;
        // Nothing is read, except for the short last frame the frame before it, which
        // tells that whole frames do not fit.
        EXPECT_EQ(slow.readFrameAudioCalls(), f + 1 < slow.frameCount() ? 0 : 1) << f;
    }

    // 5 fps at 96 kHz: 19200 sample frames; the current frame alone is gathered. Its
    // first block decodes cold; from its second block to the last whole one the audio is
    // the stream's, and after that (a block cut by the frame's end) silence.
    HostEmulator fast(edit.carrier, 96000, {5, 1});
    const int32_t f = 1;
    const Samples out = RunFrame(fast, edit.carrier, f);
    const int64_t start = fast.frameStart(f);
    const int64_t n = fast.frameLength(f);
    ASSERT_EQ(n, 19200);
    const int64_t firstBlock = (start + kBlockSpacing - 1) / kBlockSpacing * kBlockSpacing;
    const int64_t lastBlock = (start + n - 1) / kBlockSpacing * kBlockSpacing;
    EXPECT_LE(MaxDifference(out, edit.reference, start, static_cast<size_t>(firstBlock + kBlockSpacing - start),
                            static_cast<size_t>(lastBlock - firstBlock - kBlockSpacing)),
              1);
    EXPECT_GT(MaxDifference(out, edit.reference, start, static_cast<size_t>(firstBlock - start), kBlockSpacing), 1000)
        << "the first block of the window decodes cold";
}

TEST_F(FilterTest, BlocksAtTheBuffersEnd)
{
    // The host reports 7514 sample frames a frame, so each gets a room of 7999; it fills
    // every room and says so. Frames 0..2 then fill 23997 of the buffer's 24000 sample
    // frames: 24 blocks, the last at 23552, whose decoded frame runs past the buffer's
    // end and is cut there.
    const int32_t n = 7514;
    const int32_t room = FrameRoom(n);
    ASSERT_EQ(room, 7999);
    const auto frames = LoadAdtsFrames("tones48.aac");
    for (bool extraBlock : {false, true}) {
        Samples carrier = edit.carrier;
        if (extraBlock) {
            // A block at 23960: its signature is found, its trailer lies past the buffer.
            const Samples block = BlockSamples(frames[50], Wide16);
            std::copy(block.begin(), block.end(), carrier.begin() + 2 * 23960);
        }
        HostEmulator host(carrier, kRate48, k25);
        host.quirks().audioSampleCount = n;
        host.quirks().readFrameAudio = [&](int32_t frame, int16_t* buffer) -> int32_t {
            const size_t from = static_cast<size_t>(frame) * room * 2;
            const size_t count = std::min(static_cast<size_t>(room) * 2, carrier.size() - from);
            std::memcpy(buffer, carrier.data() + from, count * 2);
            return room;
        };
        host.quirks().frameCount = 10;
        host.quirks().currentFrame = 1;
        // The extra block changes nothing: it is refused without a read past the buffer
        // (a fault under the sanitizers), and a 25th block would find no position anyway.
        Samples audio(static_cast<size_t>(n) * 2, 7);
        host.processFrame(1, audio);
        EXPECT_LE(Compare(edit.reference.data() + 2 * room, audio.data(), audio.size()).maxDifference, 1) << extraBlock;
    }
}

TEST_F(FilterTest, TheEditsLastFrameMayBeShort)
{
    // The edit's end cuts its last frame short; its neighbours are whole frames of 1920
    // sample frames, which must neither overflow the buffer nor be misplaced.
    for (int64_t lastLength : {1, 2, 3, 100, 384, 1919}) {
        const int64_t total = 45 * 1920 + lastLength;
        const Samples carrier(edit.carrier.begin(), edit.carrier.begin() + static_cast<std::ptrdiff_t>(2 * total));
        HostEmulator host(carrier, kRate48, k25);
        ASSERT_EQ(host.frameCount(), 46);
        ASSERT_EQ(host.frameLength(45), lastLength);
        std::vector<int32_t> log;
        RecordReads(host, carrier, log);
        const Samples out = RunFrame(host, carrier, 45);
        EXPECT_LE(MaxDifference(out, edit.reference, host.frameStart(45)), 1) << lastLength;
        EXPECT_EQ(log.back(), 45);
        EXPECT_TRUE(std::find(log.begin(), log.end(), 44) != log.end());
    }
}

TEST(Filter, ALongEditEndingInAOneSampleFrame)
{
    // 2000 frames of 1920 sample frames, then a last frame of one: reading as many
    // earlier frames as a one-sample frame would suggest must not let the host write
    // whole frames past the buffer.
    const int64_t total = 2000 * 1920 + 1;
    HostEmulator host([](int64_t, int32_t count, int16_t* dst) { std::fill_n(dst, 2 * count, int16_t{1}); }, total,
                      kRate48, k25);
    ASSERT_EQ(host.frameLength(2000), 1);
    Samples audio(2, 1);
    EXPECT_EQ(host.processFrame(2000, audio), 1);
    EXPECT_EQ(audio, Samples(2, 1));
}

TEST_F(FilterTest, ABlockCutByTheEndOfTheEdit)
{
    // The edit ends 100 sample frames into block 59: the last frame decodes up to that
    // block's start and is silent after it.
    const int64_t cut = 59 * kBlockSpacing;
    const Samples carrier(edit.carrier.begin(), edit.carrier.begin() + static_cast<std::ptrdiff_t>(2 * (cut + 100)));
    HostEmulator host(carrier, kRate48, k25);
    const int32_t last = host.frameCount() - 1;
    const Samples out = RunFrame(host, carrier, last);
    const int64_t start = host.frameStart(last);
    EXPECT_LE(MaxDifference(out, edit.reference, start, 0, static_cast<size_t>(cut - start)), 1);
    EXPECT_TRUE(IsSilent(out.data() + 2 * (cut - start), 200));
}

TEST_F(FilterTest, NestedBlocksBeyondTheFrameBuffer)
{
    // Each block's frame holds the next block whole, 30 deep: 105600 frame bytes per
    // stack, more than the 96000-byte frame buffer, and every one of them valid. Several
    // stacks in the window. The frames are not audio: the decoder refuses them.
    Bytes block;
    const int depth = 30;
    {
        const Bytes inner = SyntheticFrame(3984 - 32 * (depth - 1), 9);
        block = MakeBlock(inner.data(), inner.size());
    }
    for (int level = 1; level < depth; ++level) {
        Bytes frame = SyntheticFrame(static_cast<int32_t>(8 + block.size()), 10);
        std::copy(block.begin(), block.end(), frame.begin() + 8);
        block = MakeBlock(frame.data(), frame.size());
    }
    ASSERT_EQ(block.size(), 3984u + 24u);
    const Samples carrier = WrapBlocks(std::vector<Bytes>(40, block), Wide16, 2500, 0, 100000);
    HostEmulator host(carrier, kRate48, k25);
    for (int32_t f : {0, 10, 20}) {
        const Samples out = RunFrame(host, carrier, f);
        EXPECT_TRUE(IsSilent(out.data(), out.size())) << f;
    }
}
