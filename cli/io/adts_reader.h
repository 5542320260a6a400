// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reads an ADTS AAC file frame by frame, checking each header, without holding the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/adts_header.h"

struct AdtsFrame {
    int64_t index;       // counted from 0
    int64_t byteOffset;  // in the file
    AdtsHeader header;
    std::vector<uint8_t> bytes;  // the whole frame, header included
};

class AdtsReader {
public:
    // Throws InputError when the file cannot be opened ("-": standard input).
    explicit AdtsReader(const std::filesystem::path& path);

    // The next frame, or nullopt at the end of the file. An ID3v2 tag before the first
    // frame, an ID3v1 or APEv2 tag after the last, and a last frame cut short are skipped
    // (each with a note in notes()). Where a frame should start but none does (junk, a
    // frame cut short mid-stream), the reader skips to the next frame that is followed by
    // another (or by the end) with the stream's profile, rate and channels, with a note
    // naming the byte offset and the bytes skipped. Throws InputError naming the frame and
    // its byte offset when the file does not start with a whole ADTS frame.
    std::optional<AdtsFrame> next();
    const std::vector<std::string>& notes() const { return notes_; }

    const std::string& name() const { return name_; }
    int64_t bytesRead() const { return offset_; }
    int64_t fileBytes() const { return fileBytes_; }

private:
    // Reads ahead until `count` bytes stand from the read position on, or the input ends;
    // returns how many stand there.
    size_t Ahead(size_t count);
    const uint8_t* Here() const { return ahead_.data() + aheadStart_; }
    void Consume(size_t count);
    // Whether a frame of this stream starts `at` bytes past the read position and is
    // followed by another (or by the end of the input).
    bool FrameStartsAt(size_t at, AdtsHeader* header);
    // The first such frame start in (0, limit) bytes past the read position.
    std::optional<size_t> FrameStartWithin(size_t limit);
    // The bytes of an APEv2 tag header (with its tag) or footer at the read position.
    std::optional<size_t> ApeTagBytesHere();
    void SkipBytes(size_t count);
    struct Skip {
        int64_t bytes;
        bool found;  // a frame or a tag follows; false: the input ended
    };
    // Skips from the read position, which starts no frame, to the next frame or tag.
    Skip SkipToNextFrame();
    // SkipToNextFrame() with a note of what was skipped; false when the input ended.
    bool SkipJunk();

    std::string name_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    int64_t offset_ = 0;  // of the read position in the file
    int64_t index_ = 0;
    int64_t fileBytes_ = 0;
    std::optional<AdtsHeader> stream_;  // the first frame's header: the fields all share
    std::vector<uint8_t> ahead_;        // bytes read past the read position
    size_t aheadStart_ = 0;             // where the read position stands in ahead_
    bool inputEnded_ = false;
    std::vector<std::string> notes_;
};
