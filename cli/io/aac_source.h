// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The AAC stream of a recording, frame by frame as ADTS frames, with the times its
// container records: raw ADTS (our own reader, which checks every header) or any
// container libavformat reads (MP4, Matroska, MPEG-TS, AVI, ...).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/io/adts_reader.h"
#include "cli/io/media_time.h"

struct AacPacket {
    AdtsFrame frame;                 // header included (made from the container's configuration)
    std::optional<MediaTime> time;   // the container's time stamp of its first sample
};

class AacSource {
public:
    // Opens `path` ("-": standard input, read as raw ADTS). `stream` picks a container's
    // stream by its index; by default the first AAC stream. Throws InputError naming the
    // file when it cannot be read, holds no AAC stream, or the chosen one is not AAC.
    static std::unique_ptr<AacSource> Open(const std::filesystem::path& path, std::optional<int> stream);
    // A container's file image in memory, read through libavformat; `name` stands for it.
    static std::unique_ptr<AacSource> OpenContainerMemory(std::span<const uint8_t> image, const std::string& name,
                                                          std::optional<int> stream);
    virtual ~AacSource() = default;

    const std::string& name() const { return name_; }
    // "ADTS", "MP4", "Matroska", "MPEG-TS", "AVI", or libavformat's name for others.
    const std::string& container() const { return container_; }
    // Raw ADTS records no times: no time stamps, no delay.
    bool recordsTimes() const { return container_ != "ADTS"; }
    // The index of the stream read (0 for raw ADTS).
    int streamIndex() const { return streamIndex_; }

    // The first video frame's time (no attached pictures such as cover art), and the
    // first sample the container presents of the audio (after an edit list's skip).
    std::optional<MediaTime> videoStart() const { return videoStart_; }
    std::optional<MediaTime> audioStart() const { return audioStart_; }

    // The next frame, or nullopt at the end; throws InputError for a stream that cannot
    // be read on.
    virtual std::optional<AacPacket> next() = 0;

    const std::vector<std::string>& notes() const { return notes_; }
    virtual int64_t bytesRead() const = 0;
    virtual int64_t fileBytes() const = 0;

protected:
    std::string name_;
    std::string container_;
    int streamIndex_ = 0;
    std::optional<MediaTime> videoStart_;
    std::optional<MediaTime> audioStart_;
    std::vector<std::string> notes_;
};
