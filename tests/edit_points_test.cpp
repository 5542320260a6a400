// SPDX-License-Identifier: GPL-2.0-or-later
// What the host hears at edit points: clip starts, trims, splices, the user's own audio
// beside carriers, a refused block and a carrier cut through a block at its end, played
// through the host emulator at 29.97 and 60 fps. Each edit is built from pieces: silence,
// the user's music, and carrier clips cut out of wrapped streams. The reference is the
// user's audio as it is and, for each carrier clip, the decode of its uncut stream (one run
// from the stream's first frame). Around every edit point the output may differ from the
// reference only over the cut slot (from the last whole decoded frame before the edit to
// the first block after it) and the cold-start slot after it, and there it is no louder
// than the reference by more than 1 dB; everywhere else the user's audio is bit-exact and
// the stream's within 1 LSB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filter_fixture.h"
#include "stream/edit_rules.h"

namespace {

constexpr int32_t kEditRate = 48000;
constexpr int64_t kSlot = kBlockSpacing;
constexpr int64_t kToEnd = -1;

// Indices and offsets into sample vectors (32-bit on i386).
size_t At(int64_t i) { return static_cast<size_t>(i); }
std::ptrdiff_t Off(int64_t i) { return static_cast<std::ptrdiff_t>(i); }

enum class Kind { Silence, Music, Carrier };

struct Piece {
    Kind kind;
    int64_t length = 0;  // silence, music: sample frames
    const char* fixture = nullptr;
    CarrierMode mode = Wide16;
    int64_t from = 0;      // carrier: the clip is [from, to) of the wrapped stream (block k at 1024 k)
    int64_t to = kToEnd;
    int32_t corrupt = -1;  // carrier: this block's checksum is broken
};

Piece Silence(int64_t length) { return {Kind::Silence, length}; }
Piece Music(int64_t length) { return {Kind::Music, length}; }
Piece Carrier(const char* fixture, CarrierMode mode, int64_t from, int64_t to = kToEnd, int32_t corrupt = -1)
{
    return {Kind::Carrier, 0, fixture, mode, from, to, corrupt};
}

struct EditCase {
    const char* name;
    std::vector<Piece> pieces;
    // Before a clip that starts with the tail of a cut block, the user's audio within one
    // block limit of the tail's end marker may be silenced (the tail guard).
    int64_t tailGuardAllowance = 0;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Ordinary audio: two chords drifting apart with a little noise, never digital silence.
Samples MusicSamples(int64_t frames, uint32_t seed)
{
    Samples s(static_cast<size_t>(frames) * 2);
    uint32_t noise = seed;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + seed * 7919) / kEditRate;
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 20) / 4096.0 - 0.5;
        s[At(2 * i)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 587 * t) + 300 * n);
        s[At(2 * i + 1)] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 277 * t) + 2500 * std::sin(2 * M_PI * 740 * t) - 300 * n);
    }
    return s;
}

struct Span {
    int64_t first;
    int64_t end;
};

struct BuiltEdit {
    Samples audio;      // what the host holds
    Samples reference;  // what it should play
    Samples continued;  // past a carrier clip's end, its uncut stream carried on; else the reference
    std::vector<bool> user;  // per sample frame: the user's own audio (not a carrier clip)
    std::vector<Span> allowed;  // where the output may differ, one per edit point
};

void Append(Samples& to, const Samples& from, int64_t first, int64_t frames)
{
    const int64_t available = std::max<int64_t>(0, std::min<int64_t>(frames, static_cast<int64_t>(from.size()) / 2 - first));
    to.insert(to.end(), from.begin() + Off(2 * first), from.begin() + Off(2 * (first + available)));
    to.resize(to.size() + static_cast<size_t>(2 * (frames - available)), 0);
}

BuiltEdit Build(const EditCase& c)
{
    BuiltEdit b;
    int64_t at = 0;
    int64_t previousCutSlot = -1;  // where the last whole decoded frame of a clip cut off the grid ends
    uint32_t seed = 1;
    for (const Piece& p : c.pieces) {
        if (p.kind != Kind::Carrier) {
            const Samples audio = p.kind == Kind::Music ? MusicSamples(p.length, seed++) : Samples(At(2 * p.length), 0);
            b.audio.insert(b.audio.end(), audio.begin(), audio.end());
            b.reference.insert(b.reference.end(), audio.begin(), audio.end());
            b.user.resize(b.user.size() + static_cast<size_t>(p.length), true);
            if (previousCutSlot >= 0) b.allowed.push_back({previousCutSlot, at + kSlot - (at - previousCutSlot)});
            previousCutSlot = -1;
            at += p.length;
            continue;
        }
        WrappedEdit wrapped = WrapFixture(p.fixture, p.mode);
        if (p.corrupt >= 0) {
            const auto frames = LoadAdtsFrames(p.fixture);
            std::vector<Bytes> blocks = BlocksOf(frames);
            blocks[static_cast<size_t>(p.corrupt)][blocks[static_cast<size_t>(p.corrupt)].size() - 16] ^= 1;
            wrapped.carrier = WrapBlocks(blocks, p.mode, kSlot, 0, static_cast<int64_t>(wrapped.carrier.size() / 2));
        }
        const int64_t total = static_cast<int64_t>(wrapped.carrier.size() / 2) - kSlot;  // the stream's blocks
        const int64_t to = p.to == kToEnd ? total : p.to;
        const int64_t length = to - p.from;
        Append(b.audio, wrapped.carrier, p.from, length);
        Append(b.reference, wrapped.reference, p.from, length);
        // The previous clip carried on over this one's start.
        b.continued.resize(b.reference.size() - static_cast<size_t>(2 * length));
        b.user.resize(b.user.size() + static_cast<size_t>(length), false);

        // The cut slot: from the last whole decoded frame before the edit (the previous
        // clip's, or the slot this clip's cut lies in) to the first block; then one slot.
        const int64_t intoSlot = p.from % kSlot;
        const int64_t firstBlock = at + (intoSlot == 0 ? 0 : kSlot - intoSlot);
        int64_t cutSlot = intoSlot == 0 ? at : at - intoSlot;
        if (previousCutSlot >= 0) cutSlot = std::min(cutSlot, previousCutSlot);
        if (intoSlot != 0 && !b.user.empty() && at > 0 && b.user[static_cast<size_t>(at - 1)])
            cutSlot -= c.tailGuardAllowance;
        b.allowed.push_back({std::max<int64_t>(cutSlot, 0), firstBlock + kSlot});
        if (p.corrupt >= 0) {
            const int64_t block = at + p.corrupt * kSlot - p.from;
            b.allowed.push_back({block, block + 2 * kSlot});
        }
        // Past the clip's end its uncut stream carries on (the other reference of a splice).
        Samples carried;
        Append(carried, wrapped.reference, to, 2 * kSlot);
        b.continued.insert(b.continued.end(), b.reference.end() - Off(2 * length), b.reference.end());
        b.continued.insert(b.continued.end(), carried.begin(), carried.end());
        previousCutSlot = to % kSlot == 0 ? -1 : at + length - to % kSlot;
        if (previousCutSlot < 0) b.allowed.push_back({at + length, at + length});  // measured, nothing allowed
        at += length;
    }
    if (previousCutSlot >= 0) b.allowed.push_back({previousCutSlot, at});
    b.continued.resize(b.reference.size(), 0);
    for (size_t i = 0; i < b.continued.size(); ++i)
        if (b.continued[i] == 0 && b.reference[i] != 0) b.continued[i] = b.reference[i];
    return b;
}

double Rms(const int16_t* s, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

double Db(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -200; }

// What one edit point did to the output.
struct EditPointFigures {
    double damagedMs = 0;      // from the first to the last sample off the reference
    double worstSegmentSnr = INFINITY;  // worst 1024-sample-frame segment, against the better reference
    double levelDb = -200;     // output level over the damaged stretch against the louder reference
    Span damaged{0, 0};
};

EditPointFigures Measure(const Samples& out, const BuiltEdit& b, Span around)
{
    EditPointFigures f;
    const int64_t frames = static_cast<int64_t>(out.size() / 2);
    const int64_t first = std::max<int64_t>(0, around.first - 5000);
    const int64_t end = std::min(frames, around.end + 5000);
    int64_t lo = -1, hi = -1;
    for (int64_t i = first; i < end; ++i) {
        const bool user = b.user[static_cast<size_t>(i)];
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t d = std::abs(out[At(2 * i + ch)] - b.reference[At(2 * i + ch)]);
            if (d > (user ? 0 : 1)) {
                if (lo < 0) lo = i;
                hi = i;
            }
        }
    }
    if (lo < 0) return f;
    f.damaged = {lo, hi + 1};
    f.damagedMs = 1000.0 * static_cast<double>(hi + 1 - lo) / kEditRate;
    const size_t n = static_cast<size_t>(2 * (hi + 1 - lo));
    const double outLevel = Rms(out.data() + 2 * lo, n);
    const double refLevel = std::max(Rms(b.reference.data() + 2 * lo, n), Rms(b.continued.data() + 2 * lo, n));
    f.levelDb = Db(outLevel / std::max(refLevel, 1.0));
    for (int64_t s = lo; s < hi + 1; s += 1024) {
        const size_t count = static_cast<size_t>(2 * std::min<int64_t>(1024, hi + 1 - s));
        const double snr = std::max(SnrDb(b.reference.data() + 2 * s, out.data() + 2 * s, count),
                                    SnrDb(b.continued.data() + 2 * s, out.data() + 2 * s, count));
        f.worstSegmentSnr = std::min(f.worstSegmentSnr, snr);
    }
    return f;
}

struct RateCase {
    const char* name;
    FrameRate rate;
};

void PrintTo(const RateCase& rate, std::ostream* os) { *os << rate.name << " fps"; }

class EditPoints : public ::testing::TestWithParam<std::tuple<EditCase, RateCase>> {};

}  // namespace

TEST_P(EditPoints, DamageStaysInTheCutSlotAndTheColdStartSlot)
{
    const auto& [edit, rate] = GetParam();
    const BuiltEdit b = Build(edit);
    HostEmulator host(b.audio, kEditRate, rate.rate);
    const Samples out = host.processAll();
    ASSERT_EQ(out.size(), b.reference.size());

    std::vector<bool> inAllowed(out.size() / 2, false);
    for (const Span& s : b.allowed)
        for (int64_t i = s.first; i < s.end && i < static_cast<int64_t>(inAllowed.size()); ++i)
            inAllowed[static_cast<size_t>(i)] = true;
    for (const Span& s : b.allowed) {
        const bool sameEditPoint = s.first == s.end && std::any_of(b.allowed.begin(), b.allowed.end(), [&](const Span& o) {
            return o.end > o.first && o.first <= s.first && s.first <= o.end;
        });
        if (sameEditPoint) continue;
        const EditPointFigures f = Measure(out, b, s);
        std::printf("| %-32s | %5s fps | edit at %6.1f ms | damaged %5.1f ms | worst segment %6.1f dB | level %6.1f dB |\n",
                    edit.name, rate.name, 1000.0 * static_cast<double>(s.first) / kEditRate, f.damagedMs,
                    f.worstSegmentSnr, f.levelDb);
        if (f.damagedMs > 0) {
            EXPECT_LE(f.levelDb, 1.0) << "louder than the reference after " << s.first;
        }
    }
    // Everywhere else: the user's audio bit-exact, the stream's within 1 LSB.
    int64_t userOff = 0, streamOff = 0, firstOff = -1;
    for (size_t i = 0; i < out.size(); ++i) {
        if (inAllowed[i / 2]) continue;
        const int32_t d = std::abs(out[i] - b.reference[i]);
        const bool user = b.user[i / 2];
        if (d > (user ? 0 : 1)) {
            (user ? userOff : streamOff)++;
            if (firstOff < 0) firstOff = static_cast<int64_t>(i / 2);
        }
    }
    EXPECT_EQ(userOff, 0) << "user samples changed; first off the reference at sample frame " << firstOff;
    EXPECT_EQ(streamOff, 0) << "stream samples off by more than 1 LSB; first at sample frame " << firstOff;
}

namespace {

const EditCase kEditCases[] = {
    {"clip start at sample 0", {Carrier("tones48.aac", Wide16, 0)}},
    {"clip start after silence", {Silence(12000), Carrier("tones48.aac", Wide16, 0)}},
    {"trim on the grid", {Silence(12000), Carrier("tones48.aac", Wide16, 10 * kSlot)}},
    {"trim mid-slot", {Silence(12000), Carrier("tones48.aac", Wide16, 10 * kSlot + 700)}},
    {"trim through a block, Narrow8", {Silence(12000), Carrier("tones48.aac", Narrow8, 10 * kSlot + 40)}},
    {"trim through a block after music", {Music(12000), Carrier("tones48.aac", Wide16, 10 * kSlot + 40)}, kTailGuardSamples / 2},
    {"splice on the grid", {Carrier("tones48.aac", Wide16, 0, 30 * kSlot), Carrier("chord48.aac", Wide16, 10 * kSlot)}},
    {"splice off the grid", {Carrier("tones48.aac", Wide16, 0, 30 * kSlot + 500), Carrier("chord48.aac", Wide16, 10 * kSlot + 300)}},
    {"44.1 kHz stream in a 48 kHz edit", {Carrier("tones48.aac", Wide16, 0, 30 * kSlot + 500), Carrier("stereo44.aac", Wide16, 10 * kSlot + 300)}},
    {"music before, between and after", {Music(12000), Carrier("tones48.aac", Wide16, 0, 20 * kSlot), Music(12000), Carrier("chord48.aac", Narrow8, 0, 20 * kSlot), Music(12000)}},
    {"refused block inside a carrier", {Silence(12000), Carrier("tones48.aac", Wide16, 0, kToEnd, 15)}},
    {"carrier cut through a block at its end", {Carrier("tones48.aac", Wide16, 0, 20 * kSlot + 60), Music(12000)}},
};

const RateCase kEditRates[] = {{"29.97", {30000, 1001}}, {"60", {60, 1}}};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Edits, EditPoints, ::testing::Combine(::testing::ValuesIn(kEditCases), ::testing::ValuesIn(kEditRates)),
                         [](const ::testing::TestParamInfo<std::tuple<EditCase, RateCase>>& param) {
                             std::string name;
                             for (char ch : std::string(std::get<0>(param.param).name) + " " + std::get<1>(param.param).name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "fps";
                         });

// A clip that starts inside a block: whatever of the block the cut leaves (its signature's
// end, the frame, the trailer, as long as the end marker is whole) never reaches the host,
// at any cut and frame rate, in both carrier modes. Silence lies before the clip, so
// everything before its first whole block must come back silent.
TEST(EditPointsTail, TheTailOfABlockCutAtItsHeadStaysSilent)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const WrappedEdit wrapped = WrapFixture("tones48.aac", mode);
        const int64_t block = 10 * kSlot;
        const int64_t blockSamples = static_cast<int64_t>(BlockSamples(frames[10], mode).size());
        // Cuts on sample frames from just past the signature's start to just before the
        // end marker's last sample frame.
        for (int64_t cut = block + 1; 2 * (cut - block) + 4 <= blockSamples - 4; cut += 7) {
            const int64_t lead = 3000;
            Samples audio(static_cast<size_t>(2 * lead), 0);
            audio.insert(audio.end(), wrapped.carrier.begin() + Off(2 * cut), wrapped.carrier.begin() + Off(2 * (block + 4 * kSlot)));
            const int64_t firstBlock = lead + (block + kSlot - cut);
            for (FrameRate rate : {FrameRate{30000, 1001}, FrameRate{60, 1}}) {
                HostEmulator host(audio, kEditRate, rate);
                const Samples out = host.processAll();
                const auto loud = std::find_if(out.begin(), out.begin() + Off(2 * firstBlock), [](int16_t s) { return s != 0; });
                EXPECT_TRUE(loud == out.begin() + Off(2 * firstBlock))
                    << (IsNarrow(mode) ? "Narrow8" : "Wide16") << " cut " << cut - block << " at " << rate.numerator << "/"
                    << rate.denominator << " fps: sample frame " << (loud - out.begin()) / 2 << " is " << *loud;
            }
        }
    }
}
