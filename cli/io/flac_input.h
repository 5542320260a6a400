// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Native FLAC read frame by frame with libFLAC's stream decoder, from any sequence of
// bytes (a file, a pipe, an image in memory) alike. A frame that does not decode (a
// damaged header or CRC) is skipped: silence of its length stands in its place, so that
// the audio after it keeps its position, and a warning names where and how much.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Whether `head` (the first bytes of an input) starts a native FLAC stream.
bool StartsFlac(std::span<const uint8_t> head);

class FlacInput {
public:
    // Gives up to bytes.size() of the next bytes; 0 at the end, -1 with `error` set.
    using ByteSource = std::function<int64_t(std::span<uint8_t> bytes, std::string& error)>;

    // Reads the metadata; throws InputError naming `name` when there is no STREAMINFO.
    FlacInput(ByteSource source, std::string name);
    FlacInput(const FlacInput&) = delete;
    FlacInput& operator=(const FlacInput&) = delete;
    ~FlacInput();

    int32_t sampleRate() const;
    int32_t channels() const;
    int32_t bitsPerSample() const;
    // The sample frames STREAMINFO declares; 0 when it leaves the length open.
    int64_t declaredSampleFrames() const;

    // Up to dst.size() / channels() sample frames of 16-bit samples (8-bit ones shifted up
    // by 8 bits); 0 at the end. Throws InputError when the input cannot be read.
    size_t read(std::span<int16_t> dst);
    // The warnings about damaged frames not taken before.
    std::vector<std::string> takeWarnings();

    struct Decoder;  // libFLAC's decoder and what its callbacks gather (in the source)

private:
    bool decodeNextFrame();
    void noteLostAudio(int64_t from, int64_t to, uint64_t byte);

    std::unique_ptr<Decoder> decoder_;
    std::string name_;
};
