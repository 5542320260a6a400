// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reads carrier audio with libsndfile: two-channel 16-bit or 8-bit PCM in any container
// libsndfile reads losslessly (WAV, FLAC, W64, RF64, ...), and the PCM audio of video
// files that libsndfile does not read (AVI, Matroska, MOV/MP4, NUT) through libavformat
// (cli/container_audio.h). Samples come out as 16-bit values, 8-bit ones widened as the
// host widens them: (b - 128) * 256.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AudioFormat {
    // What the header declares for a file, trusted only when lengthKnown: a stream from
    // a pipe has no length to check it against, so only the audio actually read counts.
    int64_t sampleFrames = 0;
    bool lengthKnown = true;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;  // 16 or 8
    std::string description;    // container and encoding, e.g. "WAV 16-bit PCM"
    // A video container's audio: sample frames by which its first sample follows the first
    // video frame (negative: comes before it); none for audio files and without times.
    std::optional<int64_t> startAfterVideo;
};

class AudioReader {
public:
    // Opens a file ("-" for standard input; a pipe or FIFO is read as a stream of unknown
    // length, FLAC included); throws InputError naming the file when it is missing, not
    // audio, lossy, not two channels, not 16- or 8-bit PCM, or holds no audio. A file
    // libsndfile does not read is tried as a video container (OpenContainer).
    static AudioReader Open(const std::filesystem::path& path);
    // Opens the first audio stream of a video container with libavformat (a file, not a
    // pipe); the same checks. Its length is not known before it is read.
    static AudioReader OpenContainer(const std::filesystem::path& path);
    // The same checks on a file image held in memory; `name` stands for it in messages.
    static AudioReader OpenMemory(std::span<const uint8_t> bytes, const std::string& name);

    AudioReader(AudioReader&&) noexcept;
    AudioReader& operator=(AudioReader&&) noexcept;
    ~AudioReader();

    const std::string& name() const { return name_; }
    const AudioFormat& format() const { return format_; }
    // Things worth telling the user that do not stop the work (a data size that
    // disagrees with the file, for instance).
    const std::vector<std::string>& warnings() const { return warnings_; }
    // The warnings not taken before (a container's come while it is read).
    std::vector<std::string> takeWarnings();
    // A video container's audio ended before the length the container declares.
    bool cutShort() const;
    // Whether the input can be opened and read again (not standard input, not a pipe).
    bool rereadable() const;

    // Reads up to dst.size() / 2 stereo sample frames; returns the sample frames read,
    // 0 at the end. Throws InputError on a read error.
    size_t read(std::span<int16_t> dst);
    int64_t framesRead() const { return framesRead_; }
    // Reads and drops the rest of the audio; returns framesRead(), then the whole length.
    int64_t readToEnd();

    struct State;  // the open file (defined in the source)

private:
    explicit AudioReader(std::unique_ptr<State> state, std::string name);
    void check();
    // Warns once when the header declares more sample frames than the input holds.
    void warnIfShort(int64_t sampleFrames);

    std::unique_ptr<State> state_;
    std::string name_;
    AudioFormat format_;
    std::vector<std::string> warnings_;
    size_t warningsTaken_ = 0;
    int64_t framesRead_ = 0;
};
