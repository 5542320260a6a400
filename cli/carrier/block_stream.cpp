// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/block_stream.h"

#include <algorithm>

#include "stream/edit_rules.h"
#include "stream/signature_scanner.h"

namespace {

// Candidate positions searched per scanner call.
constexpr int64_t kSearchSamples = 1 << 16;
// Each piece searched overlaps the next by the scanner's tail (kScannerTailSamples), whose
// samples are no candidates. After a block's position the window holds the block (at most
// 8 + 8191 + 16 stream bytes, one sample each in Narrow8) and the audio its decoded frame
// may cover, where its clip's end is looked for.
constexpr int64_t kLookaheadSamples =
    std::max<int64_t>(kBlockOverheadBytes + kMaxFrameBytes + 64, kLongestDecodedFrameSamples);
// Zeros after the audio, as the filter's cleared buffer has them, so that the last
// samples of the audio are candidates too.
constexpr int64_t kEndPadSamples = kScannerTailSamples + 2;
constexpr size_t kReadSampleFrames = 1 << 15;

}  // namespace

std::string RefusalKey(BlockRefusal refusal)
{
    std::string key = RefusalName(refusal);
    for (char& c : key)
        if (c == ' ') c = '_';
    return key;
}

void BlockCounts::add(const BlockReading& reading)
{
    ++found;
    if (EndsStream(reading)) ++endOfStream;
    else if (reading.refusal == BlockAccepted) ++valid;
    else if (reading.refusal < kBlockRefusalKinds) ++refused[reading.refusal];
}

int64_t BlockCounts::refusedTotal() const
{
    int64_t n = 0;
    for (int32_t r = BlockAccepted + 1; r < kBlockRefusalKinds; ++r) n += refused[r];
    return n;
}

std::string BlockCounts::refusedText() const
{
    std::string text;
    for (BlockRefusal r : kListedRefusals) {
        if (!text.empty()) text += ", ";
        text += std::string(RefusalName(r)) + " " + std::to_string(refused[r]);
    }
    return text;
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
        const BlockWalk before = walk_;
        if (!NextBlock(&walk_, window, frame_.data(), static_cast<int32_t>(frame_.size()), &found)) {
            if (last) return std::nullopt;
            walk_.next += kSearchSamples;
            continue;
        }
        if (found.reading.refusal == RefusedCutOff && audioEnd_ >= 0) {
            // The filter reads the zeros after the edit's end in its cleared buffer: a block
            // that lacks only its end marker's last byte, a zero, is whole there.
            BlockWalk again = before;
            WalkedBlock whole;
            const WalkWindow padded{window.samples, window.first, window.searchEnd, windowEnd()};
            if (NextBlock(&again, padded, frame_.data(), static_cast<int32_t>(frame_.size()), &whole) &&
                whole.position == found.position && whole.reading.refusal == BlockAccepted) {
                found = whole;
                walk_ = again;
            }
        }
        // The window reaches kLookaheadSamples past the block (zeros after the audio's end,
        // as in the filter's cleared buffer).
        const int16_t* windowSamples = window_.data();
        const int64_t at = found.position - windowBase_;
        const int64_t held = windowEnd() - windowBase_;
        const int64_t evident = EvidentBlockSamples(found.reading, found.mode,
                                                    reinterpret_cast<const uint8_t*>(windowSamples + at), held - at);
        const int64_t clipEnd =
            CarrierPaddingEnd(windowSamples, held, at, at + evident, at + kLongestDecodedFrameSamples);
        FoundBlock out{found.position, found.mode, found.reading, {}, FoundBlockSamples(found.reading, found.mode),
                       evident, windowBase_ + clipEnd};
        if (out.valid())
            out.frame = std::span<const uint8_t>(frame_.data(), static_cast<size_t>(found.reading.frameBytes));
        return out;
    }
}
