// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/adts_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"

namespace {

constexpr size_t kHeaderBytes = static_cast<size_t>(kAdtsMinHeaderBytes);
constexpr size_t kId3v2HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;
constexpr char kApeTagId[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr size_t kApeHeaderBytes = 32;
constexpr uint32_t kApeHasHeader = 1u << 31;
constexpr uint32_t kApeIsHeader = 1u << 29;
constexpr uint32_t kApeMaxTagBytes = 64u << 20;  // a larger size field is junk, not a tag
// Bytes already handed out are dropped from the read-ahead buffer past this many.
constexpr size_t kCompactAfter = size_t{1} << 16;
// Read-ahead in one step while skipping a tag.
constexpr size_t kSkipStep = size_t{1} << 16;

// A header that can start a frame: the sync word, a known rate, a length that holds it.
bool ParseFrameHeader(const uint8_t* data, size_t size, AdtsHeader* header)
{
    return ParseAdtsHeader(data, size, header) && header->sampleRate != 0 && header->frameBytes >= header->headerBytes;
}

// The fields every frame of one stream shares.
bool SameStream(const AdtsHeader& a, const AdtsHeader& b)
{
    return a.profile == b.profile && a.sampleRateIndex == b.sampleRateIndex && a.channelConfig == b.channelConfig;
}

uint32_t LittleEndian32(const uint8_t* b)
{
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

}  // namespace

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

size_t AdtsReader::Ahead(size_t count)
{
    const size_t have = ahead_.size() - aheadStart_;
    if (have >= count || inputEnded_) return std::min(have, count);
    if (aheadStart_ >= kCompactAfter) {
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(aheadStart_));
        aheadStart_ = 0;
    }
    const size_t old = ahead_.size();
    const size_t missing = count - have;
    ahead_.resize(old + missing);
    const size_t got = std::fread(ahead_.data() + old, 1, missing, file_.get());
    ahead_.resize(old + got);
    if (got < missing) {
        if (std::ferror(file_.get()))
            throw InputError(name_, "cannot be read past byte " + std::to_string(offset_ + static_cast<int64_t>(have + got)));
        inputEnded_ = true;
    }
    return have + got;
}

void AdtsReader::Consume(size_t count)
{
    const size_t taken = std::min(count, ahead_.size() - aheadStart_);
    aheadStart_ += taken;
    offset_ += static_cast<int64_t>(taken);
    if (aheadStart_ == ahead_.size()) {
        ahead_.clear();
        aheadStart_ = 0;
    }
}

bool AdtsReader::FrameStartsAt(size_t at, AdtsHeader* header)
{
    if (Ahead(at + kHeaderBytes) < at + kHeaderBytes || !ParseFrameHeader(Here() + at, kHeaderBytes, header)) return false;
    if (stream_ && !SameStream(*stream_, *header)) return false;
    const size_t end = at + static_cast<size_t>(header->frameBytes);
    const size_t have = Ahead(end + kHeaderBytes);
    if (have < end) return false;                   // cut short by the end of the input
    if (have < end + kHeaderBytes) return true;     // the end, or a stub too short to be a frame
    AdtsHeader following{};
    return ParseFrameHeader(Here() + end, kHeaderBytes, &following) && SameStream(*header, following);
}

std::optional<size_t> AdtsReader::FrameStartWithin(size_t limit)
{
    AdtsHeader header{};
    for (size_t at = 1; at < limit && Ahead(at + kHeaderBytes) == at + kHeaderBytes; ++at)
        if (Here()[at] == 0xFF && FrameStartsAt(at, &header)) return at;
    return std::nullopt;
}

std::optional<size_t> AdtsReader::ApeTagBytesHere()
{
    if (Ahead(kApeHeaderBytes) < kApeHeaderBytes || std::memcmp(Here(), kApeTagId, sizeof kApeTagId) != 0) return std::nullopt;
    const uint32_t size = LittleEndian32(Here() + 12);  // the items and the footer
    const uint32_t flags = LittleEndian32(Here() + 20);
    if (size < kApeHeaderBytes || size > kApeMaxTagBytes) return std::nullopt;
    // A header stands before the items; a footer found here ends a tag whose items were junk.
    return (flags & kApeIsHeader) && (flags & kApeHasHeader) ? kApeHeaderBytes + size : kApeHeaderBytes;
}

void AdtsReader::SkipBytes(size_t count)
{
    for (size_t left = count; left > 0;) {
        const size_t step = Ahead(std::min(left, kSkipStep));
        if (step == 0) break;
        Consume(step);
        left -= step;
    }
}

AdtsReader::Skip AdtsReader::SkipToNextFrame()
{
    const int64_t from = offset_;
    Consume(1);  // the read position does not start a frame
    AdtsHeader header{};
    while (Ahead(kHeaderBytes) > 0) {
        const uint8_t first = Here()[0];
        if (first == 0xFF && FrameStartsAt(0, &header)) return {offset_ - from, true};
        if (first == static_cast<uint8_t>(kApeTagId[0]) && ApeTagBytesHere()) return {offset_ - from, true};
        Consume(1);
    }
    return {offset_ - from, false};
}

std::optional<AdtsFrame> AdtsReader::next()
{
    // An ID3v2 tag: "ID3", version, flags, then the size in four 7-bit bytes.
    if (index_ == 0 && offset_ == 0 && Ahead(kId3v2HeaderBytes) == kId3v2HeaderBytes &&
        std::memcmp(Here(), "ID3", 3) == 0) {
        const uint8_t* b = Here();
        size_t size = (size_t{b[6] & 0x7Fu} << 21) | (size_t{b[7] & 0x7Fu} << 14) | (size_t{b[8] & 0x7Fu} << 7) |
                      size_t{b[9] & 0x7Fu};
        if (b[5] & 0x10) size += kId3v2HeaderBytes;  // a footer follows the tag
        SkipBytes(kId3v2HeaderBytes + size);
        notes_.push_back(name_ + " starts with an ID3v2 tag (" + std::to_string(offset_) + " bytes); skipped");
    }
    for (;;) {
        const size_t have = Ahead(kHeaderBytes);
        if (have == 0) {
            if (index_ == 0) throw InputError(name_, "is empty: no ADTS frames");
            return std::nullopt;
        }
        const std::string where = "frame " + std::to_string(index_) + " (byte " + std::to_string(offset_) + ")";
        // An ID3v1 tag: "TAG" and 125 more bytes at the very end.
        if (index_ > 0 && have >= 3 && std::memcmp(Here(), "TAG", 3) == 0 && Ahead(kId3v1Bytes + 1) == kId3v1Bytes) {
            notes_.push_back(name_ + " ends with an ID3v1 tag (128 bytes); skipped");
            Consume(kId3v1Bytes);
            return std::nullopt;
        }
        if (index_ > 0) {
            if (const auto tag = ApeTagBytesHere()) {
                const int64_t at = offset_;
                SkipBytes(*tag);
                notes_.push_back(name_ + (Ahead(1) == 0 ? " ends with an APEv2 tag (" + std::to_string(offset_ - at) + " bytes)"
                                                        : " holds an APEv2 tag (" + std::to_string(offset_ - at) +
                                                              " bytes) at byte " + std::to_string(at)) +
                                 "; skipped");
                continue;
            }
        }
        if (have < kHeaderBytes) {
            if (index_ == 0)
                throw InputError(name_, where + " is cut off: " + std::to_string(have) + " bytes of a 7-byte header");
            notes_.push_back(name_ + ": " + where + " is cut off (" + std::to_string(have) +
                             " bytes of a 7-byte header); dropped");
            Consume(have);
            return std::nullopt;
        }
        AdtsHeader header{};
        const bool parsed = ParseAdtsHeader(Here(), have, &header);
        if (index_ == 0) {
            if (!parsed) throw InputError(name_, "not an ADTS AAC stream (no ADTS sync word at its start)");
            if (header.sampleRate == 0) throw InputError(name_, where + " gives a reserved sample rate index");
        }
        if (parsed && header.frameBytes < header.headerBytes && index_ == 0)
            throw InputError(name_, where + " declares " + std::to_string(header.frameBytes) + " bytes, less than its own header");

        if (parsed && ParseFrameHeader(Here(), have, &header) && (!stream_ || SameStream(*stream_, header))) {
            const size_t size = static_cast<size_t>(header.frameBytes);
            const size_t whole = Ahead(size);
            const auto take = [&] {
                AdtsFrame frame{index_, offset_, header, std::vector<uint8_t>(Here(), Here() + size)};
                Consume(size);
                ++index_;
                return frame;
            };
            if (whole == size && FrameStartsAt(0, &header)) {
                if (!stream_) stream_ = header;
                return take();
            }
            // Either another frame starts inside this one (it was cut short mid-stream), or
            // junk or the end follows it.
            if (const auto next = FrameStartWithin(whole)) {
                notes_.push_back(name_ + ": " + where + " is cut off by the next frame at byte " +
                                 std::to_string(offset_ + static_cast<int64_t>(*next)) + " (" + std::to_string(*next) +
                                 " bytes skipped)");
                Consume(*next);
                continue;
            }
            if (whole == size) {  // whole, and junk or another stream follows it
                if (stream_) return take();
                // A first frame counts only when a frame of its stream follows somewhere.
                stream_ = header;
                AdtsFrame first = take();
                if (!SkipJunk()) throw InputError(name_, "not an ADTS AAC stream: its first frame is followed by no other");
                return first;
            }
            const std::string cut = where + " is cut off: it declares " + std::to_string(size) + " bytes, " +
                                    std::to_string(whole) + " remain";
            if (index_ == 0) throw InputError(name_, cut);
            // The end of a stream cut short, as a recording stopped midway leaves it.
            notes_.push_back(name_ + ": the last " + cut + "; dropped");
            Consume(whole);
            return std::nullopt;
        }
        // Junk where a frame should start: go on at the next frame of this stream.
        if (!SkipJunk()) return std::nullopt;
    }
}

bool AdtsReader::SkipJunk()
{
    const int64_t at = offset_;
    const Skip skip = SkipToNextFrame();
    notes_.push_back(name_ + ": " + std::to_string(skip.bytes) + " bytes at byte " + std::to_string(at) +
                     (skip.found ? " are not ADTS frames of this stream; skipped to the next frame"
                                 : " to the end are not ADTS frames of this stream; skipped"));
    return skip.found;
}
