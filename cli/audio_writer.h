#pragma once
// Writes interleaved 16-bit audio through libsndfile into an OutputFile. The container
// follows the target's extension (.flac, .w64, .rf64; WAV otherwise).
#include <cstdint>
#include <span>
#include <vector>

#include "cli/output_file.h"

struct sf_private_tag;

class AudioWriter {
public:
    // `eightBit`: unsigned 8-bit PCM (signed 8-bit in FLAC), written from the samples'
    // high bytes, the layout the host widens back into (b - 128) * 256.
    AudioWriter(OutputFile& output, int32_t sampleRate, int32_t channels, bool eightBit);
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter();

    // Appends samples, any count; whole sample frames are written as they complete.
    void write(std::span<const int16_t> samples);
    // Appends `count` zero samples.
    void writeSilence(int64_t count);
    // Writes the header and closes the audio; then the OutputFile can be committed.
    void finish();

private:
    void flush(bool all);

    OutputFile& output_;
    sf_private_tag* file_ = nullptr;
    int32_t channels_;
    std::vector<int16_t> pending_;
};
