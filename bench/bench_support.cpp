// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "decode/decoder_setup.h"

// The linker routes every call of these two entries (the module's and the benchmarks')
// through the wrappers below (-Wl,--wrap); the real entries are __real_*.
extern "C" {
// Because of --wrap, these names reach FAAD2's own functions; declaring them lets the wrappers
// forward every call unchanged.
long __real_NeAACDecInit(NeAACDecHandle decoder, unsigned char* buffer, unsigned long size,
                         unsigned long* sampleRate, unsigned char* channels);
void* __real_NeAACDecDecode(NeAACDecHandle decoder, NeAACDecFrameInfo* info, unsigned char* buffer,
                            unsigned long size);

// Every call is counted, even when not recording; a null buffer is counted but never recorded. The
// result and outputs come straight from the real entry.
long __wrap_NeAACDecInit(NeAACDecHandle decoder, unsigned char* buffer, unsigned long size,
                         unsigned long* sampleRate, unsigned char* channels)
{
    DecoderProbe& probe = Probe();
    ++probe.initCalls;
    // The input bytes are copied so a replay can pass identical input after the caller's buffer is
    // gone.
    if (probe.recording && buffer != nullptr) probe.calls.push_back({true, Bytes(buffer, buffer + size)});
    return __real_NeAACDecInit(decoder, buffer, size, sampleRate, channels);
}

// Same as the init wrapper with init false, so the recorded list keeps both kinds of call in their
// interleaved order.
void* __wrap_NeAACDecDecode(NeAACDecHandle decoder, NeAACDecFrameInfo* info, unsigned char* buffer,
                            unsigned long size)
{
    DecoderProbe& probe = Probe();
    ++probe.decodeCalls;
    if (probe.recording && buffer != nullptr) probe.calls.push_back({false, Bytes(buffer, buffer + size)});
    return __real_NeAACDecDecode(decoder, info, buffer, size);
}
}

// One probe, created on first use and shared by the wrappers and the benchmarks.
DecoderProbe& Probe()
{
    static DecoderProbe probe;
    return probe;
}

void ReplayDecoderCalls(const std::vector<DecoderCall>& calls)
{
    // Decode calls recorded before the first init are skipped, since no decoder exists yet.
    NeAACDecHandle decoder = nullptr;
    NeAACDecFrameInfo info;
    for (const DecoderCall& call : calls) {
        // FAAD2's entries take non-const pointers, so the recorded bytes are passed through a
        // cast.
        unsigned char* data = const_cast<unsigned char*>(call.input.data());
        const auto size = static_cast<unsigned long>(call.input.size());
        if (call.init) {
            // Each init runs on a freshly opened and configured decoder, after closing the
            // previous one.
            if (decoder != nullptr) NeAACDecClose(decoder);
            decoder = OpenConfiguredDecoder();
            if (decoder == nullptr) throw std::runtime_error("no decoder");
            unsigned long sampleRate = 0;
            unsigned char channels = 0;
            // A negative return means init failed; the replay stops with an exception.
            if (NeAACDecInit(decoder, data, size, &sampleRate, &channels) < 0) throw std::runtime_error("init failed");
        } else if (decoder != nullptr) {
            // The frame info is cleared before each decode, and nothing is read back from it.
            std::memset(&info, 0, sizeof info);
            NeAACDecDecode(decoder, &info, data, size);
        }
    }
    if (decoder != nullptr) NeAACDecClose(decoder);
}

Samples FixtureAudio(const std::string& refFile, size_t sampleFrames, size_t firstSampleFrame)
{
    const Samples source = ReadS16File(DataPath(refFile));
    // At least one stereo sample frame (two samples) is required before the index below can wrap.
    if (source.size() < 2) throw std::runtime_error("empty fixture " + refFile);
    Samples audio(sampleFrames * 2);
    // Indices wrap modulo the fixture length: with a 10-sample fixture and firstSampleFrame 3,
    // samples come from 6,7,8,9,0,1,... so a short fixture repeats from its start.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = source[(2 * firstSampleFrame + i) % source.size()];
    return audio;
}

Samples MusicCarrier(CarrierMode mode, int64_t* totalSampleFrames)
{
    constexpr int64_t kSpacing = 1024;  // one AAC frame's worth of sample frames
    constexpr int64_t kLead = 300;
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    // Lead, one slot per block, and two spare frames: 100 blocks give 300 + 102400 + 2048 = 104748
    // sample frames.
    const int64_t total = kLead + static_cast<int64_t>(frames.size()) * kSpacing + 2 * kSpacing;
    // The decoded stream itself serves as the audio between the blocks.
    Samples carrier = FixtureAudio("tones48.ref.s16", static_cast<size_t>(total), 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        const Samples block = BlockSamples(frames[k], mode);
        // Block k starts at sample frame 300 + k*1024, doubled for interleaved stereo; k=2 starts
        // at sample 4696, overwriting the carrier audio there.
        const size_t at = static_cast<size_t>(2 * (kLead + static_cast<int64_t>(k) * kSpacing));
        std::copy(block.begin(), block.end(), carrier.begin() + static_cast<std::ptrdiff_t>(at));
    }
    *totalSampleFrames = total;
    return carrier;
}

void SideBySide::Pass(size_t items, int repeat, const std::function<void(size_t way, size_t item)>& work)
{
    using Clock = std::chrono::steady_clock;
    // Each item's `repeat` runs are timed as one steady_clock interval, in seconds.
    PassMeasured(items, [&](size_t way, size_t item) {
        const Clock::time_point begin = Clock::now();
        for (int r = 0; r < repeat; ++r) work(way, item);
        return std::chrono::duration<double>(Clock::now() - begin).count();
    });
}

void SideBySide::PassMeasured(size_t items, const std::function<double(size_t way, size_t item)>& work)
{
    std::vector<double> seconds(ways_.size(), 0.0);
    // The order also rotates from pass to pass, for passes of a single item.
    const size_t firstTurn = passes_.empty() ? 0 : passes_[0].size();
    for (size_t item = 0; item < items; ++item) {
        for (size_t turn = 0; turn < ways_.size(); ++turn) {
            // With 3 ways on the second pass (firstTurn 1), item 0 runs ways 1,2,0 and item 1 runs
            // 2,0,1.
            const size_t way = (firstTurn + item + turn) % ways_.size();
            seconds[way] += work(way, item);
        }
    }
    // Every way gains one total per pass, so all ways' lists stay the same length, which
    // MedianRatio's pairing by index needs.
    for (size_t way = 0; way < ways_.size(); ++way) passes_[way].push_back(seconds[way]);
}

size_t SideBySide::Find(const std::string& way) const
{
    const auto at = std::find(ways_.begin(), ways_.end(), way);
    // An unknown name throws; with duplicate names the first match wins.
    if (at == ways_.end()) throw std::runtime_error("no way named " + way);
    return static_cast<size_t>(at - ways_.begin());
}

namespace {
// Taken by value so sorting leaves the caller's data alone. Empty gives 0; an even count averages
// the middle two: {1,3,4,9} gives 3.5.
double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}
}  // namespace

double SideBySide::MedianSeconds(size_t way) const { return Median(passes_[way]); }

double SideBySide::MedianRatio(size_t num, size_t den) const
{
    std::vector<double> ratios;
    // Ratio per pass, then the median, so each ratio compares ways under the same pass's load: num
    // {1,5,9} over den {1,2,9} gives ratios 1, 2.5, 1 and median 1, where the medians alone would
    // give 2.5.
    for (size_t p = 0; p < passes_[num].size(); ++p) ratios.push_back(passes_[num][p] / passes_[den][p]);
    return Median(ratios);
}

namespace {
std::vector<RatioLine>& RatioTable()
{
    static std::vector<RatioLine> table;
    return table;
}
std::vector<std::pair<std::string, double>>& TimeTable()
{
    static std::vector<std::pair<std::string, double>> table;
    return table;
}
}  // namespace

void RecordRatio(const std::string& label, const SideBySide& timing, const std::string& numerator,
                 const std::string& denominator, double perPass, const std::string& goal)
{
    const size_t num = timing.Find(numerator), den = timing.Find(denominator);
    // Dividing by perPass turns pass totals into per-call times; the ratio is not divided, since
    // both sides cover the same calls.
    RatioLine line{label, timing.MedianSeconds(num) / perPass, timing.MedianSeconds(den) / perPass,
                   timing.MedianRatio(num, den), goal};
    // A label recorded again replaces its line in place, so repeated runs keep one row in
    // first-recorded order.
    for (RatioLine& known : RatioTable())
        if (known.label == label) {
            known = line;
            return;
        }
    RatioTable().push_back(line);
}

const std::vector<RatioLine>& Ratios() { return RatioTable(); }

void RecordTimes(const std::string& benchmark, const SideBySide& timing, double perPass)
{
    for (size_t way = 0; way < timing.ways().size(); ++way) {
        // Keyed as benchmark/way; an existing key is updated in place, else appended.
        const std::string name = benchmark + "/" + timing.ways()[way];
        const double seconds = timing.MedianSeconds(way) / perPass;
        bool known = false;
        for (auto& entry : TimeTable())
            if (entry.first == name) {
                entry.second = seconds;
                known = true;
            }
        if (!known) TimeTable().emplace_back(name, seconds);
    }
}

const std::vector<std::pair<std::string, double>>& Times() { return TimeTable(); }

namespace {
std::vector<std::pair<std::string, double>>& FigureTable()
{
    static std::vector<std::pair<std::string, double>> table;
    return table;
}
}  // namespace

void RecordFigure(const std::string& label, double value)
{
    // Same replace-or-append as the other tables, keyed by label.
    for (auto& entry : FigureTable())
        if (entry.first == label) {
            entry.second = value;
            return;
        }
    FigureTable().emplace_back(label, value);
}

const std::vector<std::pair<std::string, double>>& Figures() { return FigureTable(); }
