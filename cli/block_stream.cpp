/*
 * Finds block signatures in a carrier's audio read through an AudioReader, holding only a sliding
 * window of samples, and reports for each what the block reader made of it. next() fills the
 * window far enough ahead, runs FindSignature over a piece of kSearchSamples candidates plus the
 * scanner's tail, and on a hit calls ReadBlock, then classifyRefusal to name the cause of a
 * refusal. searchAt_ moves just past each hit, or by a whole piece when none is found, and fill()
 * drops the samples before it. Once the reader runs dry, audioEnd_ is set and zeros are appended,
 * but only samples before audioEnd_ count as block bytes.
 */
#include "cli/block_stream.h"

#include <algorithm>
#include <cstring>

#include "plugin/process_audio.h"
#include "stream/block_reader.h"
#include "stream/signature_scanner.h"

namespace {

// Candidate positions searched per scanner call.
constexpr int64_t kSearchSamples = 1 << 16;
// The scanner looks 30 samples past its last candidate; a block reaches at most
// 8 + 8191 + 16 stream bytes, one sample each in Narrow8.
constexpr int64_t kScannerTail = 30;
// As samples, this covers the largest block with a margin, since in Narrow8 each stream byte takes
// a whole sample.
constexpr int64_t kLookaheadSamples = kBlockOverheadBytes + kMaxFrameBytes + 64;
// Zeros after the audio, as the filter's cleared buffer has them, so that the last
// samples of the audio are candidates too.
constexpr int64_t kEndPadSamples = kScannerTail + 2;
// Each frame is two samples in the window, as every size here is 2 * frames.
constexpr size_t kReadSampleFrames = 1 << 15;

}  // namespace

const char* VerdictName(BlockVerdict verdict)
{
    switch (verdict) {
    case BlockVerdict::Valid: return "valid";
    case BlockVerdict::EndOfStream: return "end of stream";
    case BlockVerdict::TooLarge: return "size";
    case BlockVerdict::NoEndMarker: return "end marker";
    case BlockVerdict::BadChecksum: return "checksum";
    case BlockVerdict::CutOff: return "cut off";
    }
    // Reached only for a value outside the listed verdicts.
    return "?";
}

BlockStream::BlockStream(AudioReader& reader) : reader_(reader) {}

void BlockStream::fill(int64_t wantedEnd)
{
    // Drop what lies before the search point once it is worth the move.
    const int64_t consumed = searchAt_ - windowBase_;
    // Erasing moves every later sample, so it waits until more than 2^18 samples lie behind the
    // search point.
    if (consumed > (1 << 18)) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(consumed));
        windowBase_ = searchAt_;
    }
    // Stops once the window reaches wantedEnd or the reader is exhausted; after that audioEnd_ >=
    // 0 and no read is tried again.
    while (audioEnd_ < 0 && windowEnd() < wantedEnd) {
        const size_t old = window_.size();
        window_.resize(old + 2 * kReadSampleFrames);
        const size_t frames = reader_.read(std::span<int16_t>(window_.data() + old, 2 * kReadSampleFrames));
        // A short read keeps only the frames delivered; zero frames marks the end of the audio.
        window_.resize(old + 2 * frames);
        if (frames == 0) {
            audioEnd_ = windowEnd();
            window_.resize(window_.size() + kEndPadSamples, 0);
        }
    }
}

BlockVerdict BlockStream::classifyRefusal(const uint8_t* block, int64_t extentBytes, int32_t* frameBytes) const
{
    // The reader says only "not valid"; this says why, checking in the reader's order.
    const int64_t perByte = IsNarrow(mode_) ? 2 : 1;
    *frameBytes = -1;
    // Narrow modes spread each byte over a 16-bit sample, so every byte offset and length doubles
    // (perByte = 2); here the extent cannot even hold the size field.
    if (extentBytes < (kSizeFieldOffset + 3) * perByte) return BlockVerdict::CutOff;
    uint8_t field[3];
    if (IsNarrow(mode_))
        NarrowSamples(3, block + 2 * kSizeFieldOffset, field);
    else
        std::memcpy(field, block + kSizeFieldOffset, 3);
    // A 13-bit size: the low 2 bits of the first byte, all of the second, the top 3 of the third.
    // For {0x01, 0x3A, 0x60}: 2048 + 464 + 3 = 2515.
    const int32_t size = ((field[0] & 0x03) << 11) | (field[1] << 3) | (field[2] >> 5);
    *frameBytes = size;
    if ((size + kTrailerBytes) * perByte > kFilterBlockLimit) return BlockVerdict::TooLarge;
    // The block as its size field declares it runs past the readable audio.
    if ((kBlockOverheadBytes + size) * perByte > extentBytes) return BlockVerdict::CutOff;
    uint8_t marker[4];
    const int64_t markerAt = kSignatureBytes + size + kTrailerEndMarkerOffset;
    if (IsNarrow(mode_))
        NarrowSamples(4, block + 2 * markerAt, marker);
    else
        std::memcpy(marker, block + markerAt, 4);
    if (std::memcmp(marker, kEndMarker, 4) != 0) return BlockVerdict::NoEndMarker;
    // Size and end marker hold, so the checksum is the only check left to fail.
    return BlockVerdict::BadChecksum;
}

std::optional<FoundBlock> BlockStream::next()
{
    for (;;) {
        // Enough for a full search piece, the scanner's tail and a whole block after the last
        // candidate.
        fill(searchAt_ + kSearchSamples + kScannerTail + kLookaheadSamples);
        const int64_t available = windowEnd() - searchAt_;
        // The audio has ended and what is left fits in one piece plus lookahead, so all of it is
        // searched in this call.
        const bool last = audioEnd_ >= 0 && available <= kSearchSamples + kScannerTail + kLookaheadSamples;
        const int64_t count = last ? available : kSearchSamples + kScannerTail;
        // Nothing is left beyond the tail, whose samples are no candidates.
        if (count <= kScannerTail) return std::nullopt;

        const auto* start = reinterpret_cast<const uint8_t*>(window_.data() + (searchAt_ - windowBase_));
        // mode_ is passed by address; the mode it holds afterwards is the one ReadBlock and
        // classifyRefusal read the block with.
        const int32_t found = FindSignature(&mode_, start, static_cast<int32_t>(count));
        if (found < 0) {
            if (last) return std::nullopt;
            // Advances by the piece alone, so the tail samples just looked past become candidates
            // in the next piece.
            searchAt_ += kSearchSamples;
            continue;
        }

        const int64_t position = searchAt_ + found;
        const auto* block = reinterpret_cast<const uint8_t*>(window_.data() + (position - windowBase_));
        // Only the audio counts as readable, not the zeros after it.
        const int64_t end = audioEnd_ >= 0 ? audioEnd_ : windowEnd();
        const int64_t extentBytes = 2 * (end - position);
        // Clamped to 2^30 bytes to fit the reader's 32-bit extent.
        const int32_t extent = static_cast<int32_t>(std::min<int64_t>(extentBytes, 1 << 30));
        const int32_t result = ReadBlock(kFilterBlockLimit, mode_, block, frame_.data(), extent,
                                         static_cast<int32_t>(frame_.size()));
        // The search resumes kSignatureBytes / 2 samples on, so the same signature is not found
        // again while a signature inside this block still can be.
        searchAt_ = position + kSignatureBytes / 2;

        // frameBytes starts as the reader's result and classifyRefusal replaces it with the
        // declared size, or -1, for a refusal.
        FoundBlock out{position, BlockVerdict::Valid, result, {}};
        if (result > 0)
            out.frame = std::span<const uint8_t>(frame_.data(), static_cast<size_t>(result));
        else if (result == 0)
            out.verdict = BlockVerdict::EndOfStream;
        else
            out.verdict = classifyRefusal(block, extentBytes, &out.frameBytes);
        return out;
    }
}
