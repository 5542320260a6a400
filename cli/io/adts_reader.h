// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reads an ADTS AAC file frame by frame, checking each header, without holding the file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    // frame and an ID3v1 tag after the last are skipped, and a last frame cut short is
    // dropped (each with a note in notes()). Throws InputError naming the frame and its
    // byte offset when the file does not continue with a whole ADTS frame otherwise.
    std::optional<AdtsFrame> next();
    const std::vector<std::string>& notes() const { return notes_; }

    const std::string& name() const { return name_; }
    int64_t bytesRead() const { return offset_; }
    int64_t fileBytes() const { return fileBytes_; }

private:
    std::string name_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    int64_t offset_ = 0;
    int64_t index_ = 0;
    int64_t fileBytes_ = 0;
    std::vector<std::string> notes_;
};
