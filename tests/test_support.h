// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Fixtures and measurements shared by the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "stream/carrier_mode.h"

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

std::string DataPath(const std::string& name);
Bytes ReadFileBytes(const std::string& path);
Samples ReadS16File(const std::string& path);

// Splits an ADTS stream into its frames (by each header's frame_length).
std::vector<Bytes> SplitAdts(const Bytes& stream);
std::vector<Bytes> LoadAdtsFrames(const std::string& fixture);

// A block's carrier samples in the given mode.
Samples BlockSamples(const Bytes& frame, CarrierMode mode);

// Each frame wrapped into a block's stream bytes.
std::vector<Bytes> BlocksOf(const std::vector<Bytes>& frames);

// A stereo carrier of `totalSampleFrames` sample frames of silence with the given blocks
// (stream bytes) laid at sample frame lead + k * spacing.
Samples WrapBlocks(const std::vector<Bytes>& blocks, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames);

// A stereo carrier of `totalSampleFrames` sample frames of silence with block k laid at
// sample frame lead + k * spacing.
Samples WrapFrames(const std::vector<Bytes>& frames, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames);

// One continuous decode of the frames, as one run of the filter decodes them (a fresh
// decoder primed with a silent frame); decoded frame k is returned as outputs[k].
std::vector<Samples> ContinuousDecode(const std::vector<Bytes>& frames);

// Signal-to-noise ratio of `test` against `reference`, in dB (infinity when equal).
double SnrDb(const int16_t* reference, const int16_t* test, size_t count);

// A frame of `size` bytes (size >= 7) that the block reader takes for an ADTS frame: a
// 7-byte header whose length field gives `size` (48 kHz stereo LC), then filler bytes
// drawn from `seed`. Its content does not decode.
Bytes SyntheticFrame(int32_t size, uint32_t seed = 1);

// A block's stream bytes (signature, frame, trailer) laid into carrier samples.
Samples LayBlock(const Bytes& blockBytes, CarrierMode mode);

// Decoded frames laid into a stereo edit of `totalSampleFrames` sample frames: frame k at
// sample frame lead + k * spacing, later frames over earlier ones, silence elsewhere.
Samples LayDecodedFrames(const std::vector<Samples>& outputs, int64_t spacingSampleFrames, int64_t leadSampleFrames,
                         int64_t totalSampleFrames);

// Goertzel power of one channel (0 left, 1 right) of interleaved stereo at `frequency`.
double TonePower(const int16_t* stereo, size_t sampleFrames, int channel, double frequency, double sampleRate);

// The frequency among `candidates` with the most power in that channel.
double DominantFrequency(const int16_t* stereo, size_t sampleFrames, int channel, double sampleRate,
                         const std::vector<double>& candidates);

// Whether an `ffmpeg` program is on the path.
bool FfmpegInstalled();
// ffmpeg's decode of the ADTS file at `path` as 16-bit samples, all channels interleaved,
// appended to `decoded`; false when ffmpeg fails.
bool FfmpegDecodeAdts(const std::string& path, Samples* decoded);

// Memory whose `readableBytes` end exactly where an inaccessible page begins, so that any
// read past them faults. The readable bytes start out zero.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t readableBytes);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* mapping_;
    size_t mappingBytes_;
    uint8_t* data_;
    size_t size_;
};

// Difference statistics of `test` against `reference` over `count` samples.
struct Comparison {
    size_t compared = 0;
    size_t exact = 0;
    int32_t maxDifference = 0;
    double snrDb = 0;
};
Comparison Compare(const int16_t* reference, const int16_t* test, size_t count);
