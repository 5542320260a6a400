// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/adts_reader.h"

#include <cstring>
#include <system_error>

#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"

AdtsReader::AdtsReader(const std::filesystem::path& path)
    : name_(InputName(path)), file_(nullptr, &std::fclose)
{
    const int fd = OpenInput(path, name_, "an ADTS AAC file");
    std::string error;
    fileBytes_ = SizeOf(fd).value_or(0);
    file_.reset(fdopen(fd, "rb"));
    if (!file_) {
        CloseFile(fd, error);
        throw InputError(name_, "cannot open");
    }
}

std::optional<AdtsFrame> AdtsReader::next()
{
    AdtsFrame frame{index_, offset_, {}, std::vector<uint8_t>(kAdtsMinHeaderBytes)};
    size_t got = std::fread(frame.bytes.data(), 1, frame.bytes.size(), file_.get());
    // An ID3v2 tag: "ID3", version, flags, then the size in four 7-bit bytes.
    if (index_ == 0 && offset_ == 0 && got >= 3 && std::memcmp(frame.bytes.data(), "ID3", 3) == 0) {
        uint8_t rest[3];
        if (got == kAdtsMinHeaderBytes && std::fread(rest, 1, 3, file_.get()) == 3) {
            const uint8_t* b = frame.bytes.data();
            int64_t size = (int64_t{b[6] & 0x7F} << 21) | (int64_t{rest[0] & 0x7F} << 14) | (int64_t{rest[1] & 0x7F} << 7) |
                           int64_t{rest[2] & 0x7F};
            if (b[5] & 0x10) size += 10;  // a footer follows the tag
            for (int64_t i = 0; i < size; ++i)
                if (std::fgetc(file_.get()) == EOF) break;
            offset_ = 10 + size;
            notes_.push_back(name_ + " starts with an ID3v2 tag (" + std::to_string(offset_) + " bytes); skipped");
            frame.byteOffset = offset_;
            got = std::fread(frame.bytes.data(), 1, frame.bytes.size(), file_.get());
        }
    }
    if (got == 0) {
        if (index_ == 0) throw InputError(name_, "is empty: no ADTS frames");
        return std::nullopt;
    }
    const std::string where = "frame " + std::to_string(index_) + " (byte " + std::to_string(offset_) + ")";
    // An ID3v1 tag: "TAG" and 125 more bytes at the very end.
    if (index_ > 0 && got >= 3 && std::memcmp(frame.bytes.data(), "TAG", 3) == 0) {
        uint8_t rest[128];
        const size_t tail = got + std::fread(rest, 1, sizeof rest, file_.get());
        if (tail == 128) {
            notes_.push_back(name_ + " ends with an ID3v1 tag (128 bytes); skipped");
            return std::nullopt;
        }
    }
    if (got < frame.bytes.size()) {
        if (index_ == 0) throw InputError(name_, where + " is cut off: " + std::to_string(got) + " bytes of a 7-byte header");
        notes_.push_back(name_ + ": " + where + " is cut off (" + std::to_string(got) +
                         " bytes of a 7-byte header); dropped");
        return std::nullopt;
    }
    if (!ParseAdtsHeader(frame.bytes.data(), frame.bytes.size(), &frame.header))
        throw InputError(name_, index_ == 0 ? "not an ADTS AAC stream (no ADTS sync word at its start)"
                                            : where + " has no ADTS sync word: the stream is damaged or not ADTS");
    const int32_t size = frame.header.frameBytes;
    if (size < frame.header.headerBytes)
        throw InputError(name_, where + " declares " + std::to_string(size) + " bytes, less than its own header");
    frame.bytes.resize(static_cast<size_t>(size));
    const size_t rest = static_cast<size_t>(size - kAdtsMinHeaderBytes);
    const size_t more = std::fread(frame.bytes.data() + kAdtsMinHeaderBytes, 1, rest, file_.get());
    if (more < rest) {
        const std::string cut = where + " is cut off: it declares " + std::to_string(size) + " bytes, " +
                                std::to_string(kAdtsMinHeaderBytes + more) + " remain";
        if (index_ == 0) throw InputError(name_, cut);
        // The end of a stream cut short, as a recording stopped midway leaves it.
        notes_.push_back(name_ + ": the last " + cut + "; dropped");
        return std::nullopt;
    }
    offset_ += size;
    ++index_;
    return frame;
}
