// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writes interleaved 16-bit audio into an OutputFile. The container follows the
// target's extension: .wav, .flac, .w64, .rf64 ("-", devices and FIFOs: WAV). WAV is
// written here: sizes are put right at the end where the output can be rewritten, and
// a WAV whose sizes would pass the 32-bit fields becomes RF64 (with a note). Into an
// output that cannot be rewritten (a pipe, a file opened for appending) a WAV carries the
// sizes known beforehand, or 0xFFFFFFFF, the streaming convention. The other containers go
// through libsndfile, which must rewrite their header: such outputs are refused for them.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cli/io/output_file.h"
#include "cli/io/wav_header.h"

struct sf_private_tag;

// Throws UsageError unless the name gives one of the containers above.
void CheckAudioOutputName(const std::filesystem::path& target);

class AudioWriter {
public:
    // `eightBit`: unsigned 8-bit PCM (signed 8-bit in FLAC), written from the samples'
    // high bytes, the layout the host widens back into (b - 128) * 256.
    // `expectedFrames`: the length, when known beforehand (it picks WAV or RF64 at once,
    // and gives a pipe exact sizes). `wavSizeLimit`: the largest RIFF size written as WAV.
    AudioWriter(OutputFile& output, int32_t sampleRate, int32_t channels, bool eightBit,
                std::optional<int64_t> expectedFrames = std::nullopt, uint64_t wavSizeLimit = kWavSizeLimit);
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter();

    // Appends samples, any count; whole sample frames are written as they complete.
    void write(std::span<const int16_t> samples);
    // Appends `count` zero samples.
    void writeSilence(int64_t count);
    // Completes the header and closes the audio; then the OutputFile can be committed.
    void finish();
    // Whether the WAV output became RF64.
    bool wroteRf64() const { return rf64_; }

private:
    void flush(bool all);
    void writeWavData(std::span<const int16_t> samples);
    void finishWav();

    OutputFile& output_;
    sf_private_tag* file_ = nullptr;  // libsndfile, for FLAC, W64 and RF64 by name
    int32_t channels_;
    std::vector<int16_t> pending_;
    // WAV written here.
    WavLayout layout_;
    std::optional<uint64_t> expectedDataBytes_;
    uint64_t wavSizeLimit_;
    uint64_t dataBytes_ = 0;
    size_t headerBytes_ = 0;
    bool rf64_ = false;
    std::vector<uint8_t> bytes_;
};
