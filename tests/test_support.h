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

// A stereo carrier of `totalSampleFrames` sample frames of silence with block k laid at
// sample frame lead + k * spacing.
Samples WrapFrames(const std::vector<Bytes>& frames, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames);

// One continuous decode of the frames, primed the way the module primes it; decoded
// frame k is returned as outputs[k].
std::vector<Samples> ContinuousDecode(const std::vector<Bytes>& frames);

// Signal-to-noise ratio of `test` against `reference`, in dB (infinity when equal).
double SnrDb(const int16_t* reference, const int16_t* test, size_t count);
