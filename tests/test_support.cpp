// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "decode/decoder_setup.h"
#include "decode/run_decoder.h"
#include "stream/adts_header.h"
#include "stream/block_writer.h"

// Fixtures live under the directory the build passes in BRELK_TEST_DATA, and the name is appended
// after a slash.
std::string DataPath(const std::string& name) { return std::string(BRELK_TEST_DATA) + "/" + name; }

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing fixture throws rather than yielding empty bytes, so a test cannot quietly run on
    // no data.
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Samples ReadS16File(const std::string& path)
{
    // Samples are read little-endian, low byte first; an odd trailing byte is dropped by the
    // halving below.
    const Bytes bytes = ReadFileBytes(path);
    Samples samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

std::vector<Bytes> SplitAdts(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    // A tail shorter than a 7-byte header ends the split without error.
    while (at + 7 <= stream.size()) {
        const size_t length = static_cast<size_t>(AdtsFrameLength(stream.data() + at + kAdtsLengthFieldOffset));
        // A length below 7 would not step past the header (0 would loop forever), and one running
        // past the end means a truncated stream, so both throw.
        if (length < 7 || at + length > stream.size()) throw std::runtime_error("broken ADTS stream");
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

std::vector<Bytes> LoadAdtsFrames(const std::string& fixture) { return SplitAdts(ReadFileBytes(DataPath(fixture))); }

Samples BlockSamples(const Bytes& frame, CarrierMode mode) { return LayBlock(MakeBlock(frame.data(), frame.size()), mode); }

std::vector<Bytes> BlocksOf(const std::vector<Bytes>& frames)
{
    std::vector<Bytes> blocks;
    for (const Bytes& f : frames) blocks.push_back(MakeBlock(f.data(), f.size()));
    return blocks;
}

Samples WrapBlocks(const std::vector<Bytes>& blocks, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames)
{
    // Interleaved stereo: sample frame f occupies samples 2f and 2f + 1, hence the doubling here
    // and in the offsets below.
    Samples carrier(static_cast<size_t>(totalSampleFrames) * 2, 0);
    for (size_t k = 0; k < blocks.size(); ++k) {
        const Samples laid = LayBlock(blocks[k], mode);
        // Example: lead 100, spacing 2048, k 2 gives sample index 2 * (100 + 4096) = 8392.
        const size_t at = static_cast<size_t>(2 * (leadSampleFrames + static_cast<int64_t>(k) * spacingSampleFrames));
        // Block starts grow with k, so the first block that does not fit ends the loop and every
        // later block is left out too.
        if (at + laid.size() > carrier.size()) break;
        std::copy(laid.begin(), laid.end(), carrier.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return carrier;
}

Samples WrapFrames(const std::vector<Bytes>& frames, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames)
{
    return WrapBlocks(BlocksOf(frames), mode, spacingSampleFrames, leadSampleFrames, totalSampleFrames);
}

std::vector<Samples> ContinuousDecode(const std::vector<Bytes>& frames)
{
    std::vector<Samples> outputs;
    if (frames.empty()) return outputs;
    NeAACDecHandle decoder = OpenConfiguredDecoder();
    bool primed = false;
    // The run must start and report itself primed before any frame is decoded; a decoder that
    // cannot do so throws instead of returning outputs that would not line up with the filter's.
    if (decoder == nullptr || !StartRun(decoder, frames[0].data(), static_cast<int32_t>(frames[0].size()), &primed) ||
        !primed)
        throw std::runtime_error("cannot start a decoder run");
    for (const Bytes& f : frames) {
        NeAACDecFrameInfo info{};
        const void* out = NeAACDecDecode(decoder, &info, const_cast<unsigned char*>(f.data()),
                                         static_cast<unsigned long>(f.size()));
        // Decoding stops at the first failed or empty frame, so outputs[k] is still frame k's
        // output but the list can be shorter than the frames.
        if (info.error != 0 || out == nullptr || info.samples == 0) break;
        const auto* samples = static_cast<const int16_t*>(out);
        outputs.emplace_back(samples, samples + info.samples);
    }
    NeAACDecClose(decoder);
    return outputs;
}

double SnrDb(const int16_t* reference, const int16_t* test, size_t count)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; ++i) {
        const double r = reference[i], d = static_cast<double>(test[i]) - reference[i];
        signal += r * r;
        noise += d * d;
    }
    // Identical inputs, including count 0, give infinity instead of dividing by zero; a silent
    // reference with any difference gives log10(0), which is negative infinity.
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

Bytes SyntheticFrame(int32_t size, uint32_t seed)
{
    Bytes frame(static_cast<size_t>(size));
    // The seed is first scrambled by a multiply so that neighbouring seeds give unrelated filler;
    // each byte then takes the top eight bits of a linear congruential step, because the low bits
    // of such a step repeat with short periods.
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& b : frame) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    // ADTS: sync, MPEG-4, no CRC; LC, 48 kHz, two channels; frame_length = size.
    const uint8_t header[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};
    // A frame shorter than 7 bytes gets only the leading part of the header and no length field.
    for (size_t i = 0; i < 7 && i < frame.size(); ++i) frame[i] = header[i];
    if (frame.size() >= 7) SetAdtsFrameLength(frame.data(), size);
    return frame;
}

Samples LayBlock(const Bytes& blockBytes, CarrierMode mode)
{
    // CarrierSamplesFor sizes the buffer for the mode, so LayStreamBytes writes into exactly the
    // space the block needs.
    Samples samples(CarrierSamplesFor(blockBytes.size(), mode));
    LayStreamBytes(blockBytes.data(), blockBytes.size(), mode, samples.data());
    return samples;
}

Samples LayDecodedFrames(const std::vector<Samples>& outputs, int64_t spacingSampleFrames, int64_t leadSampleFrames,
                         int64_t totalSampleFrames)
{
    Samples edit(static_cast<size_t>(totalSampleFrames) * 2, 0);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const size_t at = static_cast<size_t>(2 * (leadSampleFrames + static_cast<int64_t>(k) * spacingSampleFrames));
        // A frame starting past the edit ends the loop; one that runs off the end is cut to the n
        // samples that still fit.
        if (at >= edit.size()) break;
        const size_t n = std::min(outputs[k].size(), edit.size() - at);
        // Frames are copied in order, so where spacing is shorter than a frame, frame k + 1
        // overwrites the tail of frame k.
        std::copy_n(outputs[k].begin(), n, edit.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return edit;
}

double TonePower(const int16_t* stereo, size_t sampleFrames, int channel, double frequency, double sampleRate)
{
    // Goertzel coefficient 2cos(2πf/fs); for f = fs/4 it is 0 and the recurrence reduces to s0 = x
    // - s2.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < sampleFrames; ++i) {
        // channel selects the left (0) or right (1) sample of each interleaved frame.
        const double s0 = stereo[2 * i + static_cast<size_t>(channel)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude at `frequency` after the last sample; it is not divided by sampleFrames,
    // so only powers over equal lengths compare.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double DominantFrequency(const int16_t* stereo, size_t sampleFrames, int channel, double sampleRate,
                         const std::vector<double>& candidates)
{
    // bestPower starts at -1 so the first candidate wins even at zero power; no candidates gives
    // 0, and ties keep the earlier candidate.
    double best = 0, bestPower = -1;
    for (double f : candidates) {
        const double p = TonePower(stereo, sampleFrames, channel, f, sampleRate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

GuardedBuffer::GuardedBuffer(size_t readableBytes) : size_(readableBytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Example with 4096-byte pages: 10 readable bytes need one data page, the mapping is two
    // pages, the guard starts at offset 4096, and data_ is mapping + 4086, so data()[10] is the
    // first guarded byte.
    const size_t dataPages = (readableBytes + page - 1) / page;
    mappingBytes_ = (dataPages + 1) * page;
    void* m = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapping_ = static_cast<uint8_t*>(m);
    // For 0 readable bytes there are no data pages: the single page is all guard and data_ equals
    // the mapping's start.
    if (mprotect(mapping_ + dataPages * page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data_ = mapping_ + dataPages * page - readableBytes;
}

// std::system returns 0 only when the shell ran the command and it exited with status 0.
bool FfmpegInstalled() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

bool FfmpegDecodeAdts(const std::string& path, Samples* decoded)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -f aac -i '" + path + "' -f s16le - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    int16_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, sizeof(int16_t), 4096, pipe)) > 0) decoded->insert(decoded->end(), chunk, chunk + n);
    // pclose yields ffmpeg's exit status, so a failure partway through returns false even though
    // samples were already appended.
    return pclose(pipe) == 0;
}

// The whole mapping, guard page included, is released together.
GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingBytes_); }

Comparison Compare(const int16_t* reference, const int16_t* test, size_t count)
{
    Comparison c;
    c.compared = count;
    for (size_t i = 0; i < count; ++i) {
        // The difference is taken in int32, so -32768 against 32767 gives 65535 without wrapping.
        const int32_t d = std::abs(static_cast<int32_t>(test[i]) - reference[i]);
        if (d == 0) ++c.exact;
        c.maxDifference = std::max(c.maxDifference, d);
    }
    c.snrDb = SnrDb(reference, test, count);
    return c;
}
