// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The stream laid on the timeline's slots, as extract writes it and mux muxes it.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cli/carrier/timeline.h"
#include "decode/stream_decoder.h"
#include "stream/adts_header.h"
#include "stream/silent_frame.h"

// Whether a stream carries SBR, from the decoder's view of its first valid frames.
class SbrProbe {
public:
    // True once, for the frame that settles it.
    bool feed(std::span<const uint8_t> frame)
    {
        if (done_ || probed_++ >= kFrames) return false;
        done_ = !decoder_.decode(frame).empty();
        return done_;
    }
    bool sbr() const { return done_ && decoder_.sbr(); }

private:
    static constexpr int kFrames = 8;  // valid frames tried before giving up
    StreamDecoder decoder_;
    int probed_ = 0;
    bool done_ = false;
};

// Writes the kept frames into their slots and a silent frame into every empty slot before
// each: the SBR form ahead of an SBR stream's first frame (a player fixes its output rate
// there), the plain form in later gaps.
class SlotWriter {
public:
    using Sink = std::function<void(std::span<const uint8_t>)>;
    explicit SlotWriter(Sink sink) : sink_(std::move(sink)) {}

    // Whether the stream carries SBR (the decoder tells from its first frames).
    void setSbr(bool sbr) { sbr_ = sbr; }

    void place(const SlotFrame& frame)
    {
        if (next_ < frame.slot) fill(frame.slot, next_ == 0 ? frame.frame : std::span<const uint8_t>(last_));
        write(frame.frame);
        ++next_;
        // The configuration later gaps take: the last frame with an ADTS header.
        if (frame.frame.size() >= static_cast<size_t>(kAdtsMinHeaderBytes))
            last_.assign(frame.frame.begin(), frame.frame.begin() + kAdtsMinHeaderBytes);
    }

    int64_t bytes() const { return bytes_; }
    int64_t silentFrames() const { return silent_; }
    int64_t unfilledSlots() const { return unfilled_; }

private:
    void fill(int64_t slot, std::span<const uint8_t> like)
    {
        const bool leading = next_ == 0;
        uint8_t silent[kSilentFrameMaxBytes];
        const int32_t length = WriteSilentFrameLike(like.data(), static_cast<int32_t>(like.size()), leading && sbr_,
                                                    silent, kSilentFrameMaxBytes);
        if (length <= 0) {
            unfilled_ += slot - next_;  // a configuration no silent frame is made for
        } else {
            for (; next_ < slot; ++next_, ++silent_) write(std::span<const uint8_t>(silent, static_cast<size_t>(length)));
        }
        next_ = slot;
    }

    void write(std::span<const uint8_t> bytes)
    {
        sink_(bytes);
        bytes_ += static_cast<int64_t>(bytes.size());
    }

    Sink sink_;
    bool sbr_ = false;
    int64_t next_ = 0;  // the slot the next frame written fills
    std::vector<uint8_t> last_;
    int64_t bytes_ = 0;
    int64_t silent_ = 0;
    int64_t unfilled_ = 0;
};
