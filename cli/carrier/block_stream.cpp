// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/block_stream.h"

#include <algorithm>

#include "stream/block_writer.h"
#include "stream/signature_scanner.h"

namespace {

// Candidate positions searched per scanner call.
constexpr int64_t kSearchSamples = 1 << 16;
// Each piece searched overlaps the next by the scanner's tail (kScannerTailSamples), whose
// samples are no candidates; a block reaches at most 8 + 8191 + 16 stream bytes, one
// sample each in Narrow8.
constexpr int64_t kLookaheadSamples = kBlockOverheadBytes + kMaxFrameBytes + 64;
// Zeros after the audio, as the filter's cleared buffer has them, so that the last
// samples of the audio are candidates too.
constexpr int64_t kEndPadSamples = kScannerTailSamples + 2;
constexpr size_t kReadSampleFrames = 1 << 15;

// The tool's name for the reader's answer.
BlockVerdict Verdict(const BlockReading& reading)
{
    switch (reading.refusal) {
    case BlockAccepted: return reading.frameBytes == 0 ? BlockVerdict::EndOfStream : BlockVerdict::Valid;
    case RefusedSize: return BlockVerdict::TooLarge;
    case RefusedEndMarker: return BlockVerdict::NoEndMarker;
    case RefusedChecksum: return BlockVerdict::BadChecksum;
    case RefusedCutOff:
    case RefusedNoRoom: break;  // the frame buffer holds the largest frame: not refused for room
    }
    return BlockVerdict::CutOff;
}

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
    return "?";
}

BlockStream::BlockStream(AudioReader& reader) : reader_(reader) {}

void BlockStream::fill(int64_t wantedEnd)
{
    // Drop what lies before the search point once it is worth the move.
    const int64_t consumed = walk_.next - windowBase_;
    if (consumed > (1 << 18)) {
        if (watch_) watch_(windowBase_, std::span<const int16_t>(window_.data(), static_cast<size_t>(consumed)));
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(consumed));
        windowBase_ = walk_.next;
    }
    while (audioEnd_ < 0 && windowEnd() < wantedEnd) {
        const size_t old = window_.size();
        window_.resize(old + 2 * kReadSampleFrames);
        const size_t frames = reader_.read(std::span<int16_t>(window_.data() + old, 2 * kReadSampleFrames));
        window_.resize(old + 2 * frames);
        if (frames == 0) {
            audioEnd_ = windowEnd();
            window_.resize(window_.size() + kEndPadSamples, 0);
        }
    }
}

void BlockStream::finishAudio()
{
    const int64_t end = audioEnd_ >= 0 ? audioEnd_ : windowEnd();
    if (watch_ && end > windowBase_)
        watch_(windowBase_, std::span<const int16_t>(window_.data(), static_cast<size_t>(end - windowBase_)));
    window_.clear();
    windowBase_ = end;
}

std::optional<FoundBlock> BlockStream::next()
{
    if (walk_.ended) return std::nullopt;
    for (;;) {
        const int64_t searchAt = walk_.next;
        fill(searchAt + kSearchSamples + kScannerTailSamples + kLookaheadSamples);
        const int64_t available = windowEnd() - searchAt;
        const bool last = audioEnd_ >= 0 && available <= kSearchSamples + kScannerTailSamples + kLookaheadSamples;
        const int64_t count = last ? available : kSearchSamples + kScannerTailSamples;

        // Only the audio counts as readable, not the zeros after it.
        const WalkWindow window{reinterpret_cast<const uint8_t*>(window_.data()), windowBase_, searchAt + count,
                                audioEnd_ >= 0 ? audioEnd_ : windowEnd()};
        WalkedBlock found;
        if (!NextBlock(&walk_, window, frame_.data(), static_cast<int32_t>(frame_.size()), &found)) {
            if (last) return std::nullopt;
            walk_.next += kSearchSamples;
            continue;
        }
        const size_t blockBytes = static_cast<size_t>(kBlockOverheadBytes) + static_cast<size_t>(std::max(found.reading.frameBytes, 0));
        FoundBlock out{found.position, Verdict(found.reading), found.reading.frameBytes, {},
                       static_cast<int64_t>(CarrierSamplesFor(blockBytes, walk_.mode))};
        if (out.verdict == BlockVerdict::Valid)
            out.frame = std::span<const uint8_t>(frame_.data(), static_cast<size_t>(found.reading.frameBytes));
        return out;
    }
}
