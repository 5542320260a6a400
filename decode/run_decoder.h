// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Decoding runs of blocks (stream/edit_rules.h), the filter's and the tool's: each run from a
// fresh FAAD2 decoder, primed with a silent frame of the run's configuration, so that the
// run's first decoded frame is the decoder's fade-in from zero history, never a frame
// decoded twice.
#include <cstdint>

#include "decode/faad_api.h"
#include "stream/adts_header.h"
#include "stream/edit_rules.h"

// Readies a fresh decoder for a run whose first frame is `frame` (`bytes` long): initialises
// it on a silent frame of that frame's configuration and decodes the silent frame, which a
// fresh decoder answers with no samples. Returns false when the decoder cannot be initialised.
// `*primedSilently` tells whether the silent frame could be built; when not (a configuration
// it does not cover), the decoder is initialised on `frame` itself and its first decode
// gives nothing: that frame primes the run.
bool StartRun(NeAACDecHandle decoder, const uint8_t* frame, int32_t bytes, bool* primedSilently);

// One run as it stands. A run is primed once its decoder has taken the frame it gives
// nothing for: the silent frame (StartRun) or, where none can be built, the run's own first
// frame.
struct RunState {
    NeAACDecHandle decoder;   // null: no run is open, the next frame starts one
    bool primed;
    int64_t previous;         // position of the run's last decoded frame
    int64_t previousSamples;  // its samples (all channels); 0 until the run has decoded one
    uint8_t header[kAdtsMinHeaderBytes];  // the ADTS header of the run's first frame
    bool hasHeader;                       // whether `header` holds one
};

inline RunState NoRun() { return {nullptr, false, 0, 0, {}, false}; }

// Closes the open run, if any: the next frame starts a new one. An end-of-stream block, a
// frame the decoder refuses and a block that does not continue the run all end it.
void EndRun(RunState* run);

// The run rule: whether the valid block at `position`, whose frame is `frame` (`bytes` long),
// continues the open run. Until the run has decoded a frame (its first frame primed it),
// every block at any position continues it; a frame of another configuration (profile,
// sample rate, channel layout: SameStreamConfiguration) never does, since the decoder keeps
// the configuration of the run's first frame.
inline bool ContinuesOpenRun(const RunState& run, int64_t position, const uint8_t* frame, int32_t bytes)
{
    if (run.decoder == nullptr) return false;
    if (run.hasHeader && frame != nullptr && bytes >= kAdtsMinHeaderBytes &&
        !SameStreamConfiguration(run.header, frame))
        return false;
    return run.previousSamples == 0 || ContinuesRun(run.previous, run.previousSamples, position);
}

enum FrameOutcome : uint8_t {
    FrameDecoded,
    FramePrimedRun,  // the run's first frame primed its decoder and gave nothing
    FrameRefused,    // the decoder refused the frame (or could not start a run on it); the run ends
};

// Why the decoder refused a frame: FAAD2's error number as FAAD2 reported it, or the step
// that failed before FAAD2 could say.
struct DecoderRefusal {
    enum class Cause : uint8_t {
        None,
        EmptyFrame,        // no bytes, or more than the decoder takes at once
        CannotInitialise,  // FAAD2 could not start a decoder on the frame's configuration
        DecodeError,       // FAAD2 reported `faadError`
        NoSamples,         // FAAD2 reported no error and gave no samples
    };
    Cause cause = Cause::None;
    uint8_t faadError = 0;
};

struct DecodedFrame {
    FrameOutcome outcome;
    const int16_t* samples;  // FrameDecoded: interleaved, valid until the run's next decode
    int32_t count;           // samples, all channels
    uint32_t sampleRate;
    uint8_t channels;
    bool sbr;  // the frame carried spectral band replication data
    DecoderRefusal refusal;  // FrameRefused: why
};

// Decodes `frame` in the open run, starting a run when none is open.
DecodedFrame DecodeInRun(RunState* run, const uint8_t* frame, int32_t bytes);

// Decodes the frame of the valid block at `position` by the run rule: a block that does not
// continue the open run (ContinuesOpenRun) starts a new one.
DecodedFrame DecodeAt(RunState* run, int64_t position, const uint8_t* frame, int32_t bytes);

// Room for every block that can start in the filter's 96000-byte working buffer at the
// 1024-sample spacing of real streams.
inline constexpr int32_t kFramePlanCapacity = 24;

// One valid block's frame and the sample (from the plan's origin) where its decoded frame goes.
struct PlannedFrame {
    int64_t position;
    const uint8_t* frame;
    int32_t bytes;
    bool afterEndOfStream;  // an end-of-stream block lies between it and the frame before: a new run
    int64_t clipEnd;        // the decoded frame is laid up to here at most (CarrierPaddingEnd)
};

// The valid blocks of a window in order. Decoded frames are written into `origin`, which
// holds `originSamples` 16-bit samples; a frame is cut at its end.
struct FramePlan {
    PlannedFrame frames[kFramePlanCapacity];
    int32_t count;
    int16_t* origin;
    int64_t originSamples;
};

// The samples [needFirst, needEnd) that the caller keeps of what DecodeRuns lays.
struct DecodeNeed {
    int64_t first;
    int64_t end;
};

// The first planned frame that must be decoded for `need` to come out as if every frame
// before it had been: the frame before the first whose output can reach need.first, which
// primes the decoder, when every frame up to need.end is AAC-LC above 24 kHz (whose output
// depends on no frame but the one before). Otherwise 0: SBR (which a stream at 24 kHz or
// below may carry unannounced), Main and LTP need a longer history.
int32_t FirstFrameToDecode(const FramePlan& plan, DecodeNeed need);

// Decodes the planned frames from FirstFrameToDecode on, run by run, a new run at every block
// that does not continue the one before it (ContinuesOpenRun: its position and its configuration), after an end-of-stream block, or that follows a frame the decoder
// refused, and lays each decoded frame at its position; later frames win where they overlap.
// Stops after the last frame whose position lies below need.end. Adds the stretches the
// decoded frames cover to `decoded`. Returns the number of decoded frames.
int32_t DecodeRuns(const FramePlan& plan, DecodeNeed need, SpanList* decoded);
