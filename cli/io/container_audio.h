// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The PCM audio of a container that libsndfile does not read (AVI, Matroska, MOV/MP4, ...),
// read through libavformat: two-channel 16-bit PCM (either byte order) or 8-bit PCM,
// widened as the host widens it. Only the demuxer is used; PCM needs no decoder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVFormatContext;

// libavformat's text for an error code.
std::string LibavError(int code);
// libavformat and libavcodec print nothing of their own: every problem reaches the user
// as the tool's message naming the file.
void SilenceLibav();

// An open container (a file, or an image in memory); closes it on destruction.
struct FormatCloser {
    void operator()(AVFormatContext* context) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
// Opens `path` with libavformat and reads its stream information; nullptr with `error`
// set when libavformat does not recognise it as a container.
FormatContextPtr OpenContainerFile(const std::filesystem::path& path, std::string& error);
// The same for a file image in memory, which must outlive the context.
FormatContextPtr OpenContainerMemory(std::span<const uint8_t> bytes, std::string& error);

// Whether libavformat took the file for a container that holds video and PCM audio (AVI,
// Matroska, MOV/MP4, NUT) rather than guessing at bytes of some other kind.
bool IsVideoContainer(const AVFormatContext& context);

// The first video stream that is not an attached picture (cover art), or -1.
int FirstVideoStream(const AVFormatContext& context);
// A stream's first time stamp in seconds as a fraction {numerator, denominator}: its start
// time, or none when the container gives none.
std::optional<std::pair<int64_t, int64_t>> StreamStart(const AVFormatContext& context, int stream);

class ContainerAudio {
public:
    // Throws InputError naming `name` when the container holds no audio stream, or its
    // audio is not two-channel 16-bit or 8-bit PCM.
    ContainerAudio(FormatContextPtr context, std::string name);
    ~ContainerAudio();

    int32_t sampleRate() const { return sampleRate_; }
    int32_t bitsPerSample() const { return bits_; }
    // The audio's length as the container declares it, 0 when it declares nothing; or at
    // least an estimate from the whole file's duration (for progress).
    int64_t declaredSampleFrames() const { return declaredFrames_; }
    int64_t estimatedSampleFrames() const { return estimatedFrames_; }
    std::string description() const { return description_; }
    // Sample frames (at the audio's rate) by which the audio's first sample follows the
    // first video frame; none without a video stream or times to tell.
    std::optional<int64_t> startAfterVideo() const { return startAfterVideo_; }

    // Up to dst.size() / 2 sample frames; 0 at the end. Throws InputError when the file
    // cannot be read on or the audio changes its rate or layout.
    size_t read(std::span<int16_t> dst);
    // Things found while reading (time stamps that jump, a file shorter than it declares).
    // A gap in the time stamps reads as silence, as a player plays it.
    std::vector<std::string>& warnings() { return warnings_; }
    // The audio ended before what the container declares: the file is cut short.
    bool truncated() const { return truncated_; }

private:
    bool fill();  // the next packet's bytes into pending_; false at the end
    void finishStream();

    FormatContextPtr context_;
    std::string name_;
    int stream_ = -1;
    int32_t sampleRate_ = 0;
    int32_t bits_ = 16;
    int codec_ = 0;  // the audio's AVCodecID: 16-bit little- or big-endian, 8-bit unsigned or signed
    int64_t declaredFrames_ = 0;
    int64_t estimatedFrames_ = 0;
    std::string description_;
    std::optional<int64_t> startAfterVideo_;
    int64_t startTime_ = 0;  // the audio stream's first time stamp, in its time base
    bool haveStartTime_ = false;

    std::vector<uint8_t> pending_;
    size_t pendingOffset_ = 0;
    int64_t framesRead_ = 0;
    bool ended_ = false;
    bool truncated_ = false;
    int64_t silence_ = 0;     // sample frames of a gap in the time stamps still to give
    int64_t stampShift_ = 0;  // where the time stamps went back, by how much in all
    int64_t jumpsBack_ = 0;
    int64_t gaps_ = 0;
    std::vector<std::string> warnings_;
    struct PacketHolder;
    std::unique_ptr<PacketHolder> packet_;
};
