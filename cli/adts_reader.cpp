/*
 * Reads an ADTS AAC file one frame at a time from its start. The constructor checks the path and
 * opens it, and each next() call reads a fixed-size header, parses it, then reads the rest of the
 * frame whose size that header declares. index_ and offset_ advance together only after a complete
 * frame, so every error message can name the frame number and its byte position. Any problem
 * throws InputError rather than returning a status.
 */
#include "cli/adts_reader.h"

#include <system_error>

#include "cli/errors.h"
#include "cli/platform.h"

AdtsReader::AdtsReader(const std::filesystem::path& path) : name_(PathToUtf8(path)), file_(nullptr, &std::fclose)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) throw InputError(name_, "no such file");
    if (std::filesystem::is_directory(status)) throw InputError(name_, "is a directory, not an ADTS AAC file");
    file_.reset(OpenFile(path, "rb"));
    if (!file_) throw InputError(name_, "cannot open");
    // If the size cannot be read, file_size reports through ec and returns (uintmax_t)-1, which
    // becomes -1 here.
    fileBytes_ = static_cast<int64_t>(std::filesystem::file_size(path, ec));
}

std::optional<AdtsFrame> AdtsReader::next()
{
    AdtsFrame frame{index_, offset_, {}, std::vector<uint8_t>(kAdtsMinHeaderBytes)};
    const size_t got = std::fread(frame.bytes.data(), 1, frame.bytes.size(), file_.get());
    // End of file exactly at a frame boundary ends the stream, and an empty file is the only case
    // where that is an error.
    if (got == 0) {
        if (index_ == 0) throw InputError(name_, "is empty: no ADTS frames");
        return std::nullopt;
    }
    const std::string where = "frame " + std::to_string(index_) + " (byte " + std::to_string(offset_) + ")";
    if (got < frame.bytes.size())
        throw InputError(name_, where + " is cut off: " + std::to_string(got) + " bytes of a 7-byte header");
    if (!ParseAdtsHeader(frame.bytes.data(), frame.bytes.size(), &frame.header))
        throw InputError(name_, index_ == 0 ? "not an ADTS AAC stream (no ADTS sync word at its start)"
                                            : where + " has no ADTS sync word: the stream is damaged or not ADTS");
    const int32_t size = frame.header.frameBytes;
    if (size < frame.header.headerBytes)
        throw InputError(name_, where + " declares " + std::to_string(size) + " bytes, less than its own header");
    frame.bytes.resize(static_cast<size_t>(size));
    // The first kAdtsMinHeaderBytes are already in the buffer, so only the remainder is read; with
    // 7-byte headers, a 400-byte frame reads 393 more.
    const size_t rest = static_cast<size_t>(size - kAdtsMinHeaderBytes);
    const size_t more = std::fread(frame.bytes.data() + kAdtsMinHeaderBytes, 1, rest, file_.get());
    if (more < rest)
        throw InputError(name_, where + " is cut off: it declares " + std::to_string(size) + " bytes, " +
                                    std::to_string(kAdtsMinHeaderBytes + more) + " remain");
    // Advancing only here keeps offset_ at the start of the frame that failed, which the next
    // message reports.
    offset_ += size;
    ++index_;
    return frame;
}
