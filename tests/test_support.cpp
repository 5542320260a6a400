#include "test_support.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "decode/frame_decoder.h"
#include "stream/block_writer.h"

std::string DataPath(const std::string& name) { return std::string(BRELK_TEST_DATA) + "/" + name; }

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Samples ReadS16File(const std::string& path)
{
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
    while (at + 7 <= stream.size()) {
        const size_t length = ((stream[at + 3] & 3u) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
        if (length < 7 || at + length > stream.size()) throw std::runtime_error("broken ADTS stream");
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

std::vector<Bytes> LoadAdtsFrames(const std::string& fixture) { return SplitAdts(ReadFileBytes(DataPath(fixture))); }

Samples BlockSamples(const Bytes& frame, CarrierMode mode)
{
    const Bytes block = MakeBlock(frame.data(), frame.size());
    Samples samples(CarrierSamplesFor(block.size(), mode));
    LayStreamBytes(block.data(), block.size(), mode, samples.data());
    return samples;
}

Samples WrapFrames(const std::vector<Bytes>& frames, CarrierMode mode, int64_t spacingSampleFrames,
                   int64_t leadSampleFrames, int64_t totalSampleFrames)
{
    Samples carrier(static_cast<size_t>(totalSampleFrames) * 2, 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        const Samples block = BlockSamples(frames[k], mode);
        const size_t at = static_cast<size_t>(2 * (leadSampleFrames + static_cast<int64_t>(k) * spacingSampleFrames));
        if (at + block.size() > carrier.size()) break;
        std::copy(block.begin(), block.end(), carrier.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return carrier;
}

std::vector<Samples> ContinuousDecode(const std::vector<Bytes>& frames)
{
    // Decode frame by frame through the module's own decoder with linear output is not
    // continuous; so decode all frames in one run into one buffer and cut it per frame.
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    Samples all(frames.size() * 2048 * 2 + 16);
    const int32_t total = DecodeFrames(nullptr, stream.data(), static_cast<int32_t>(stream.size()), all.data(),
                                       static_cast<int32_t>(all.size()));
    all.resize(static_cast<size_t>(total));
    std::vector<Samples> outputs;
    const size_t perFrame = frames.empty() ? 0 : all.size() / frames.size();
    for (size_t k = 0; perFrame > 0 && k < frames.size(); ++k)
        outputs.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(k * perFrame),
                             all.begin() + static_cast<std::ptrdiff_t>((k + 1) * perFrame));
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
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}
