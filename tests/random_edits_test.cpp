// SPDX-License-Identifier: GPL-2.0-or-later
// Seeded random edit timelines played through the host emulator: carrier clips of several
// streams (48 and 44.1 kHz; mono, stereo, 5.1), cut in and out at arbitrary sample frames and
// often inside a signature, a size field, a frame, a trailer or the padding, between silence,
// music, DC and noise, at frame rates from 10 to 119.88 fps, in both carrier modes.
//
// References: the ideal (each clip's stream decoded where its blocks lie, the user's audio
// where it lies), the stream carried on past each clip's end, and the unavoidable (the
// ideal with every cut block's slot, and what the carrier's evidence cannot tell from it,
// silent). The output must be no louder than the references by more than 1 dB in any window,
// have no click above -40 dBFS that they lack, keep the user's audio bit-exact everywhere but
// where the carrier's evidence cannot end, and equal the ideal within 1 LSB outside the edit
// points' slots. Where the tool is built, `brelk decode` of every timeline must give what
// the host receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "filter_fixture.h"
#include "stream/block_format.h"

#ifdef BRELK_WITH_TOOL
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/commands.h"
#endif

namespace {

size_t At(int64_t i) { return static_cast<size_t>(i); }

bool UnderSanitizerOrValgrind()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// A stream wrapped as `wrap` lays it: block k at k * spacing samples, spacing = one decoded
// frame (all channels), so that the whole carrier is one run.
struct Stream {
    const char* fixture;
    CarrierMode mode;
    int64_t spacing;                  // samples
    std::vector<int64_t> blockBytes;  // stream bytes of each block
    std::vector<int64_t> frameBytes;
    Samples carrier;
    Samples decoded;  // the continuous decode laid at the blocks
};

constexpr int32_t kBlocksUsed = 24;

const Stream& StreamOf(const char* fixture, CarrierMode mode)
{
    static std::vector<std::unique_ptr<Stream>> cache;
    for (const auto& s : cache)
        if (std::strcmp(s->fixture, fixture) == 0 && s->mode == mode) return *s;
    auto s = std::make_unique<Stream>();
    s->fixture = fixture;
    s->mode = mode;
    const auto frames = LoadAdtsFrames(fixture);
    const auto& outputs = ContinuousDecodeOf(fixture);
    s->spacing = static_cast<int64_t>(outputs.at(1).size());
    const size_t count = std::min<size_t>(kBlocksUsed, outputs.size());
    s->carrier.assign(At(s->spacing * static_cast<int64_t>(count + 1)), 0);
    s->decoded.assign(s->carrier.size(), 0);
    for (size_t k = 0; k < count; ++k) {
        const Samples block = BlockSamples(frames[k], mode);
        const auto at = static_cast<std::ptrdiff_t>(static_cast<int64_t>(k) * s->spacing);
        std::copy(block.begin(), block.end(), s->carrier.begin() + at);
        std::copy(outputs[k].begin(), outputs[k].end(), s->decoded.begin() + at);
        s->frameBytes.push_back(static_cast<int64_t>(frames[k].size()));
        s->blockBytes.push_back(static_cast<int64_t>(frames[k].size()) + kBlockOverheadBytes);
    }
    cache.push_back(std::move(s));
    return *cache.back();
}

enum class Kind { Silence, Music, Dc, Noise, Carrier };

struct Piece {
    Kind kind;
    int64_t length;  // samples (even)
    const Stream* stream = nullptr;
    int64_t from = 0;  // carrier: first sample taken
};

// Timeline audio and its references, per sample.
struct Timeline {
    std::vector<Piece> pieces;
    FrameRate rate;
    int32_t sampleRate;
    Samples audio, ideal, continued;
    Samples unavoidable;  // the ideal with the cut blocks and what evidence cannot end silent
    Samples faded;        // the same with each run's first slot silent too (its fade-in)
    std::vector<bool> user;       // the user's own audio (not a carrier clip)
    std::vector<bool> userSpare;  // user audio the carrier's evidence cannot end before
    std::vector<bool> editSlot;   // a carrier sample within an edit point's slots
    std::vector<std::pair<int64_t, int64_t>> editPoints;  // samples around each edit point
};

int64_t StreamSamplesOf(const Stream& s, int64_t bytes) { return IsNarrow(s.mode) ? bytes : (bytes + 1) / 2; }

// A cut place inside or around block k, chosen to land often where the edit rules look.
int64_t CutPlace(const Stream& s, int64_t k, std::mt19937& random)
{
    const int64_t block = k * s.spacing;
    const int64_t bytes = s.blockBytes[At(k)];
    const int64_t perByte = IsNarrow(s.mode) ? 2 : 1;  // carrier bytes per stream byte
    int64_t byte = 0;                                // stream byte of the block at the cut
    switch (std::uniform_int_distribution<int>(0, 6)(random)) {
    case 0: return block;  // on the block
    case 1: byte = std::uniform_int_distribution<int64_t>(1, 8)(random); break;   // in the signature
    case 2: byte = std::uniform_int_distribution<int64_t>(9, 16)(random); break;  // size field, header
    case 3: byte = std::uniform_int_distribution<int64_t>(17, bytes - 17)(random); break;  // frame
    case 4: byte = std::uniform_int_distribution<int64_t>(bytes - 16, bytes)(random); break;  // trailer
    case 5: {  // padding
        const int64_t end = block + StreamSamplesOf(s, bytes);
        return std::uniform_int_distribution<int64_t>(end, block + s.spacing - 1)(random) & ~int64_t{1};
    }
    default: return std::uniform_int_distribution<int64_t>(block, block + s.spacing - 1)(random) & ~int64_t{1};
    }
    return (block + (byte * perByte + 1) / 2) & ~int64_t{1};  // a whole sample frame
}

Samples UserAudio(Kind kind, int64_t length, std::mt19937& random)
{
    Samples a(At(length), 0);
    if (kind == Kind::Dc) {
        const int16_t level = static_cast<int16_t>(std::uniform_int_distribution<int>(-12000, 12000)(random));
        std::fill(a.begin(), a.end(), level);
    } else if (kind == Kind::Noise) {
        std::uniform_int_distribution<int> noise(-6000, 6000);
        for (auto& v : a) v = static_cast<int16_t>(noise(random));
    } else if (kind == Kind::Music) {
        const double f1 = std::uniform_real_distribution<double>(100, 900)(random);
        const double f2 = std::uniform_real_distribution<double>(100, 900)(random);
        for (int64_t i = 0; i < length / 2; ++i) {
            const double t = static_cast<double>(i) / 48000;
            a[At(2 * i)] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * f1 * t) + 2000 * std::sin(2 * M_PI * 3 * f1 * t));
            a[At(2 * i + 1)] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * f2 * t));
        }
    }
    return a;
}

const char* const kFixtures[] = {"tones48.aac", "chord48.aac", "stereo44.aac", "mono44.aac", "surround51.aac"};
const FrameRate kRates[] = {{10, 1}, {15, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                            {30, 1}, {50, 1}, {60000, 1001}, {60, 1}, {120000, 1001}};

Timeline MakeTimeline(uint32_t seed)
{
    std::mt19937 random(seed);
    Timeline t;
    t.rate = kRates[std::uniform_int_distribution<size_t>(0, std::size(kRates) - 1)(random)];
    t.sampleRate = random() % 2 == 0 ? 48000 : 44100;
    const CarrierMode mode = random() % 2 == 0 ? Wide16 : Narrow8;
    const int clips = std::uniform_int_distribution<int>(1, 5)(random);
    for (int c = 0; c < clips; ++c) {
        if (random() % 3 != 0) {
            const Kind kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, 3)(random));
            t.pieces.push_back({kind, 2 * std::uniform_int_distribution<int64_t>(200, 6000)(random)});
        }
        const Stream& s = StreamOf(kFixtures[std::uniform_int_distribution<size_t>(0, std::size(kFixtures) - 1)(random)], mode);
        const int64_t blocks = static_cast<int64_t>(s.blockBytes.size());
        const int64_t first = std::uniform_int_distribution<int64_t>(0, blocks - 6)(random);
        const int64_t last = std::uniform_int_distribution<int64_t>(first + 2, std::min(blocks - 1, first + 10))(random);
        const int64_t from = first == 0 && random() % 4 == 0 ? 0 : CutPlace(s, first, random);
        const int64_t to = CutPlace(s, last, random);
        t.pieces.push_back({Kind::Carrier, to - from, &s, from});
    }
    if (random() % 2 == 0) t.pieces.push_back({Kind::Music, 2 * std::uniform_int_distribution<int64_t>(200, 4000)(random)});
    return t;
}

// Lays the timeline and its references.
void Render(Timeline& t, std::mt19937& random)
{
    int64_t at = 0;
    for (size_t p = 0; p < t.pieces.size(); ++p) {
        const Piece& piece = t.pieces[p];
        const size_t base = At(at);
        t.audio.resize(base + At(piece.length), 0);
        t.ideal.resize(t.audio.size(), 0);
        t.unavoidable.resize(t.audio.size(), 0);
        t.faded.resize(t.audio.size(), 0);
        t.user.resize(t.audio.size(), false);
        t.userSpare.resize(t.audio.size(), false);
        t.editSlot.resize(t.audio.size(), false);
        if (piece.kind != Kind::Carrier) {
            const Samples a = UserAudio(piece.kind, piece.length, random);
            std::copy(a.begin(), a.end(), t.audio.begin() + static_cast<std::ptrdiff_t>(base));
            std::copy(a.begin(), a.end(), t.ideal.begin() + static_cast<std::ptrdiff_t>(base));
            std::copy(a.begin(), a.end(), t.unavoidable.begin() + static_cast<std::ptrdiff_t>(base));
            std::copy(a.begin(), a.end(), t.faded.begin() + static_cast<std::ptrdiff_t>(base));
            std::fill(t.user.begin() + static_cast<std::ptrdiff_t>(base), t.user.end(), true);
        } else {
            const Stream& s = *piece.stream;
            for (int64_t i = 0; i < piece.length; ++i) {
                t.audio[base + At(i)] = s.carrier[At(piece.from + i)];
                t.ideal[base + At(i)] = s.decoded[At(piece.from + i)];
                t.unavoidable[base + At(i)] = t.faded[base + At(i)] = s.decoded[At(piece.from + i)];
            }
        }
        at += piece.length;
    }
    t.continued = t.ideal;

    // Heads first, then tails: a decoded frame running on over the next clip's silence wins
    // over anything the next clip's head silences.
    for (int pass = 0; pass < 2; ++pass) {
    at = 0;
    for (size_t p = 0; p < t.pieces.size(); ++p) {
        const Piece& piece = t.pieces[p];
        const int64_t start = at, end = at + piece.length;
        at = end;
        if (piece.kind != Kind::Carrier) continue;
        const Stream& s = *piece.stream;
        const bool narrow = IsNarrow(s.mode);
        const int64_t total = static_cast<int64_t>(t.audio.size());
        const auto mark = [&](std::vector<bool>& v, int64_t a, int64_t b) {
            for (int64_t i = std::max<int64_t>(a, 0); i < std::min(b, total); ++i) v[At(i)] = true;
        };
        const auto silence = [&](int64_t a, int64_t b) {
            for (int64_t i = std::max<int64_t>(a, 0); i < std::min(b, total); ++i) t.unavoidable[At(i)] = t.faded[At(i)] = 0;
        };

        // Marks user samples [a, b) as reachable by the carrier's evidence, silent in the
        // unavoidable reference.
        const auto spare = [&](int64_t a, int64_t b) {
            for (int64_t i = std::max<int64_t>(a, 0); i < std::min(b, total); ++i)
                if (t.user[At(i)]) t.userSpare[At(i)] = true, t.unavoidable[At(i)] = t.faded[At(i)] = 0;
        };

        // The head: a clip that does not start on its stream's first block starts a run
        // from zero history (a fade-in from silence); before its first whole block lies a
        // cut block's tail.
        const int64_t k = piece.from / s.spacing;
        const int64_t intoSlot = piece.from - k * s.spacing;
        if (pass == 0 && piece.from != 0) {
            const int64_t firstWhole = start + (intoSlot == 0 ? 0 : s.spacing - intoSlot);
            mark(t.editSlot, start, firstWhole + s.spacing);
            t.editPoints.emplace_back(start - kFilterBlockLimit / 2, firstWhole + s.spacing);
            silence(start, firstWhole);
            for (int64_t i = firstWhole; i < std::min(total, firstWhole + s.spacing); ++i) t.faded[At(i)] = 0;
            const int64_t bytesIn = narrow ? intoSlot / 2 : 2 * intoSlot;  // stream bytes cut away
            const int64_t blockSamples = StreamSamplesOf(s, s.blockBytes[At(k)]);
            if (intoSlot != 0 && intoSlot < blockSamples && bytesIn > kSignatureBytes && !narrow) {
                // Wide16, cut inside the frame: nothing tells the tail's first byte from the
                // audio before it, within a block's length of its end marker.
                spare(start + blockSamples - intoSlot - kFilterBlockLimit / 2, start);
            } else if (intoSlot != 0 && intoSlot < blockSamples && narrow) {
                // Narrow8: back as far as the audio before has zero low bytes.
                int64_t i = start;
                while (i > 0 && (static_cast<uint16_t>(t.audio[At(i - 1)]) & 0xFF) == 0) --i;
                spare(i, start);
            }
        }

        if (pass == 0) continue;
        // The tail: the stream carried on past the clip's end; a cut block silent.
        const int64_t toCarrier = piece.from + piece.length;
        const int64_t j = toCarrier / s.spacing;
        const int64_t intoLast = toCarrier - j * s.spacing;
        t.editPoints.emplace_back(end - intoLast, end + kFilterBlockLimit / 2);
        for (int64_t i = 0; i < s.spacing && end + i < total; ++i)
            t.continued[At(end + i)] = s.decoded[At(std::min<int64_t>(toCarrier + i, static_cast<int64_t>(s.decoded.size()) - 1))];
        if (j >= static_cast<int64_t>(s.blockBytes.size())) continue;
        const int64_t blockSamples = StreamSamplesOf(s, s.blockBytes[At(j)]);
        // The audio after the cut may happen to go on as the block does (an end marker's
        // last zero byte): the block is then whole.
        int64_t alike = 0;
        while (intoLast + alike < blockSamples && end + alike < total &&
               t.audio[At(end + alike)] == s.carrier[At(toCarrier + alike)])
            ++alike;
        if (intoLast + alike >= blockSamples) {
            // In the padding: the decoded frame plays on while the audio after is silent.
            for (int64_t i = end; i < std::min(total, end + s.spacing - intoLast) && t.audio[At(i)] == 0; ++i) {
                if (t.user[At(i)]) t.userSpare[At(i)] = true;
                t.unavoidable[At(i)] = t.faded[At(i)] = t.continued[At(i)];
            }
            continue;
        }
        if (intoLast == 0) continue;
        mark(t.editSlot, end - intoLast, end);
        silence(end - intoLast, end);
        const int64_t bytesKept = narrow ? intoLast : 2 * intoLast;
        if (bytesKept <= kSignatureBytes) continue;
        int64_t reach = 0;  // samples of the next clip that the cut block's evidence may reach
        if (narrow) {
            while (end + reach < total && (static_cast<uint16_t>(t.audio[At(end + reach)]) & 0xFF) == 0) ++reach;
        } else if (bytesKept > kSignatureBytes + 2) {
            // The header's first bytes are whole: the frame's bytes run on as far as its size
            // field says, which the next clip's samples may have written.
            reach = bytesKept < kSizeFieldOffset + kAdtsLengthFieldBytes ? kFilterBlockLimit / 2 : blockSamples - intoLast;
        }
        spare(end, end + reach);
    }
    }
}

double Rms(const Samples& s, int64_t first, int64_t end)
{
    double sum = 0;
    for (int64_t i = first; i < end; ++i) sum += static_cast<double>(s[At(i)]) * s[At(i)];
    return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0;
}

// The faults one timeline shows.
struct Faults {
    double worstExcessDb = -200;  // output over the loudest reference, worst window
    int64_t clicks = 0;           // steps above -40 dBFS that no reference has
    int64_t userChanged = 0;      // user samples off, outside what the evidence cannot end
    int64_t streamOff = 0;        // stream samples off by more than 1 LSB outside the edit slots
    int64_t firstUserChanged = -1;
    int64_t firstClick = -1;
    std::vector<double> damagedMs;  // per edit point: from the first to the last sample off the ideal
};

Faults Check(const Timeline& t, const Samples& out)
{
    Faults f;
    const int64_t total = static_cast<int64_t>(out.size());
    constexpr int64_t kWindow = 512;  // samples: 256 sample frames
    for (int64_t w = 0; w < total; w += kWindow) {
        const int64_t e = std::min(total, w + kWindow);
        const double level = Rms(out, w, e);
        double reference = std::max({Rms(t.ideal, w, e), Rms(t.continued, w, e), Rms(t.unavoidable, w, e), Rms(t.faded, w, e), 1.0});
        // A splice on the grid between clips of one stream continues the run: the frame after
        // it overlaps the last one before it.
        if (!std::equal(t.ideal.begin() + static_cast<std::ptrdiff_t>(w), t.ideal.begin() + static_cast<std::ptrdiff_t>(e),
                        t.continued.begin() + static_cast<std::ptrdiff_t>(w)))
            reference = std::max(reference, Rms(t.ideal, w, e) + Rms(t.continued, w, e));
        f.worstExcessDb = std::max(f.worstExcessDb, 20 * std::log10(std::max(level, 1.0) / reference));
    }
    constexpr int32_t kClick = 328;  // -40 dBFS
    constexpr int64_t kNear = 64;    // samples: a reference's step this close counts
    constexpr int64_t kApart = 8;    // samples: the output's own steps this far off show its slope
    const auto stepAt = [](const Samples& s, int64_t j) { return std::abs(s[At(j)] - s[At(j - 2)]); };
    for (int64_t i = 2; i < total; ++i) {
        const int32_t step = stepAt(out, i);
        // Where the evidence cannot end the carrier, the silence's edges are unavoidable too.
        if (step <= kClick || t.userSpare[At(i)] || t.userSpare[At(i - 2)]) continue;
        int32_t referenceStep = 0;
        for (int64_t j = std::max<int64_t>(2, i - kNear); j < std::min(total, i + kNear); ++j) {
            for (const Samples* r : {&t.ideal, &t.continued, &t.unavoidable, &t.faded}) referenceStep = std::max(referenceStep, stepAt(*r, j));
            if (std::abs(j - i) >= kApart) referenceStep = std::max(referenceStep, stepAt(out, j));
        }
        if (step > referenceStep + kClick) {
            ++f.clicks;
            if (f.firstClick < 0) f.firstClick = i;
        }
    }
    for (int64_t i = 0; i < total; ++i) {
        const int32_t d = std::abs(out[At(i)] - t.ideal[At(i)]);
        if (t.user[At(i)]) {
            if (d != 0 && !t.userSpare[At(i)]) {
                ++f.userChanged;
                if (f.firstUserChanged < 0) f.firstUserChanged = i;
            }
        } else if (d > 1 && !t.editSlot[At(i)]) {
            ++f.streamOff;
        }
    }
    for (const auto& [first, end] : t.editPoints) {
        int64_t lo = -1, hi = -1;
        for (int64_t i = std::max<int64_t>(first, 0); i < std::min(end, total); ++i)
            if (std::abs(out[At(i)] - t.ideal[At(i)]) > (t.user[At(i)] ? 0 : 1)) {
                if (lo < 0) lo = i;
                hi = i;
            }
        f.damagedMs.push_back(lo < 0 ? 0 : 1000.0 * static_cast<double>((hi - lo) / 2 + 1) / t.sampleRate);
    }
    return f;
}

std::string Describe(const Timeline& t)
{
    std::string text = std::to_string(t.sampleRate) + " Hz at " + std::to_string(t.rate.numerator) + "/" +
                       std::to_string(t.rate.denominator) + " fps:";
    for (const Piece& p : t.pieces) {
        text += " ";
        if (p.kind == Kind::Carrier)
            text += std::string(p.stream->fixture) + (IsNarrow(p.stream->mode) ? "/N8[" : "/W16[") +
                    std::to_string(p.from) + "+" + std::to_string(p.length) + "]";
        else
            text += std::string("SMDN").substr(static_cast<size_t>(p.kind), 1) + std::to_string(p.length);
    }
    return text;
}

// Timeline n of the seeded set, rendered, and what the host plays of it.
struct PlayedTimeline {
    uint32_t seed;
    Timeline timeline;
    Samples played;
};

PlayedTimeline PlayTimeline(int n)
{
    const uint32_t seed = 2000 + static_cast<uint32_t>(n);
    Timeline t = MakeTimeline(seed);
    std::mt19937 random(seed * 7 + 1);
    Render(t, random);
    HostEmulator host(t.audio, t.sampleRate, t.rate);
    Samples played = host.processAll();
    return {seed, std::move(t), std::move(played)};
}

}  // namespace

TEST(RandomEdits, NoCarrierPlaysNoFrameRunsOnAndTheUserAudioStays)
{
    const int timelines = UnderSanitizerOrValgrind() ? 30 : 300;
    int louder = 0, clicked = 0, userHurt = 0, streamHurt = 0;
    std::vector<double> damagedMs;
    for (int n = 0; n < timelines; ++n) {
        const PlayedTimeline p = PlayTimeline(n);
        const uint32_t seed = p.seed;
        const Timeline& t = p.timeline;
        const Samples& out = p.played;
        ASSERT_EQ(out.size(), t.audio.size());
        const Faults f = Check(t, out);
        damagedMs.insert(damagedMs.end(), f.damagedMs.begin(), f.damagedMs.end());
        louder += f.worstExcessDb > 1.0;
        clicked += f.clicks > 0;
        userHurt += f.userChanged > 0;
        streamHurt += f.streamOff > 0;
        EXPECT_LE(f.worstExcessDb, 1.0) << "seed " << seed << ", " << Describe(t);
        EXPECT_EQ(f.clicks, 0) << "seed " << seed << ", first at sample " << f.firstClick << ", " << Describe(t);
        EXPECT_EQ(f.userChanged, 0) << "seed " << seed << ", first at sample " << f.firstUserChanged << ", " << Describe(t);
        EXPECT_EQ(f.streamOff, 0) << "seed " << seed << ", " << Describe(t);
    }
    std::sort(damagedMs.begin(), damagedMs.end());
    std::printf("%d timelines: %d louder than the references, %d with clicks, %d with the user's audio changed, "
                "%d with the stream off outside its edit slots; damage per edit point (%zu): median %.1f ms, worst %.1f ms\n",
                timelines, louder, clicked, userHurt, streamHurt, damagedMs.size(),
                damagedMs.empty() ? 0.0 : damagedMs[damagedMs.size() / 2], damagedMs.empty() ? 0.0 : damagedMs.back());
}

#ifdef BRELK_WITH_TOOL
namespace {

// `brelk decode` of the timeline's audio: the tool's decode command over a 16-bit WAV file.
class ToolDecoder {
public:
    ToolDecoder()
        : dir_(std::filesystem::temp_directory_path() / ("brelk-random-edits-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(dir_);
    }
    ~ToolDecoder() { std::filesystem::remove_all(dir_); }

    Samples decode(const Samples& audio, int32_t sampleRate)
    {
        const std::filesystem::path input = dir_ / "edit.wav", output = dir_ / "decoded.wav";
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << input;
        if (file == nullptr) return {};
        sf_writef_short(file, audio.data(), static_cast<sf_count_t>(audio.size() / 2));
        sf_close(file);

        std::ostringstream out, log;
        std::filesystem::remove(output);
        RunDecode(input, output, out, log);
        SF_INFO decodedInfo{};
        file = sf_open(output.c_str(), SFM_READ, &decodedInfo);
        EXPECT_NE(file, nullptr) << output;
        if (file == nullptr) return {};
        Samples decoded(At(decodedInfo.frames * decodedInfo.channels));
        sf_readf_short(file, decoded.data(), decodedInfo.frames);
        sf_close(file);
        return decoded;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace

// The tool decodes as the filter plays: `brelk decode`'s output equals the host emulator's
// sample for sample, each run's first slot (its fade-in) and the user's audio before a cut
// tail included (the filter reads on to the grid of the blocks after a tail, as the tool
// always has it).
TEST(RandomEdits, DecodeEqualsPlay)
{
    const int timelines = UnderSanitizerOrValgrind() ? 30 : 300;
    ToolDecoder tool;
    int differing = 0;
    int64_t differingSamples = 0;
    int32_t worstDifference = 0;
    for (int n = 0; n < timelines; ++n) {
        const PlayedTimeline p = PlayTimeline(n);
        const Samples decoded = tool.decode(p.timeline.audio, p.timeline.sampleRate);
        ASSERT_EQ(decoded.size(), p.played.size()) << "seed " << p.seed << ", " << Describe(p.timeline);
        int64_t off = 0, firstOff = -1;
        int32_t worst = 0;
        for (size_t i = 0; i < p.played.size(); ++i) {
            const int32_t d = std::abs(decoded[i] - p.played[i]);
            if (d == 0) continue;
            ++off;
            worst = std::max(worst, d);
            if (firstOff < 0) firstOff = static_cast<int64_t>(i);
        }
        differing += off > 0;
        differingSamples += off;
        worstDifference = std::max(worstDifference, worst);
        EXPECT_EQ(off, 0) << "seed " << p.seed << ": first at sample " << firstOff << ", worst " << worst << " LSB, "
                          << Describe(p.timeline);
    }
    std::printf("%d timelines: %d with decode off play (%lld samples, worst %d LSB)\n", timelines, differing,
                static_cast<long long>(differingSamples), worstDifference);
}
#endif
