// SPDX-License-Identifier: GPL-2.0-or-later
// The decoders that ship (the filter's runs, the tool's stream decoder, the single-block
// export's frame decoder) linked against a scripted stand-in for the FAAD2 calls they make,
// for the paths that the real library cannot be made to take: no decoder at all, decodes
// that never progress, a decoder that claims more bytes than it was given, frames larger
// than the room for them, every reason FAAD2 can give for refusing a frame.
#include <gtest/gtest.h>
#include <neaacdec.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/run_decoder.h"
#include "decode/stream_decoder.h"

namespace {

struct DecodeStep {
    unsigned char error;
    unsigned long samples;
    unsigned long bytesconsumed;
    bool nullOutput = false;
};

// What the stand-in does, and what it saw.
struct Script {
    bool openFails = false;
    bool configurationMissing = false;
    long initResult = 0;
    std::vector<DecodeStep> steps;  // the last step repeats forever
};

struct Seen {
    int opens = 0, closes = 0, inits = 0, decodes = 0, configurationsSet = 0;
    NeAACDecConfiguration configurationSet{};
    const unsigned char* initBuffer = nullptr;
    unsigned long initLength = 0;
    std::vector<const unsigned char*> decodeInputs;
    std::vector<unsigned long> decodeLengths;
};

Script script;
Seen seen;
NeAACDecConfiguration decoderConfiguration;
int decoderHandle;
int16_t decodedSamples[1 << 16];

constexpr int16_t kSentinel = 0x5A5A;

void Reset(Script s)
{
    script = std::move(s);
    seen = Seen{};
    decoderConfiguration = NeAACDecConfiguration{};
    decoderConfiguration.defObjectType = 1;  // LC
    decoderConfiguration.defSampleRate = 44100;
    decoderConfiguration.outputFormat = 5;
    decoderConfiguration.downMatrix = 0;
    decoderConfiguration.useOldADTSFormat = 0;
    decoderConfiguration.dontUpSampleImplicitSBR = 1;
    for (size_t i = 0; i < std::size(decodedSamples); ++i) decodedSamples[i] = static_cast<int16_t>(i + 1);
}

bool AllSentinel(const int16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kSentinel) return false;
    return true;
}

// The decoder's output for a frame of n samples is 1, 2, ..., n.
bool IsDecodedRun(const int16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<int16_t>(i + 1)) return false;
    return true;
}

}  // namespace

extern "C" {

NeAACDecHandle NeAACDecOpen(void)
{
    ++seen.opens;
    return script.openFails ? nullptr : &decoderHandle;
}

NeAACDecConfigurationPtr NeAACDecGetCurrentConfiguration(NeAACDecHandle handle)
{
    EXPECT_EQ(handle, &decoderHandle);
    return script.configurationMissing ? nullptr : &decoderConfiguration;
}

unsigned char NeAACDecSetConfiguration(NeAACDecHandle handle, NeAACDecConfigurationPtr configuration)
{
    EXPECT_EQ(handle, &decoderHandle);
    ++seen.configurationsSet;
    seen.configurationSet = *configuration;
    return 1;
}

long NeAACDecInit(NeAACDecHandle handle, unsigned char* buffer, unsigned long length, unsigned long* sampleRate,
                  unsigned char* channels)
{
    EXPECT_EQ(handle, &decoderHandle);
    ++seen.inits;
    seen.initBuffer = buffer;
    seen.initLength = length;
    *sampleRate = 48000;
    *channels = 2;
    return script.initResult;
}

void* NeAACDecDecode(NeAACDecHandle handle, NeAACDecFrameInfo* info, unsigned char* buffer, unsigned long length)
{
    EXPECT_EQ(handle, &decoderHandle);
    EXPECT_GE(seen.opens, 1);
    EXPECT_GT(seen.opens, seen.closes) << "decode after close";
    const size_t index = static_cast<size_t>(seen.decodes++);
    seen.decodeInputs.push_back(buffer);
    seen.decodeLengths.push_back(length);
    const DecodeStep step = script.steps[std::min(index, script.steps.size() - 1)];
    std::memset(info, 0, sizeof *info);
    info->error = step.error;
    info->samples = step.samples;
    info->bytesconsumed = step.bytesconsumed;
    if (seen.decodes > 100000) ADD_FAILURE() << "endless decoding";
    return step.nullOutput ? nullptr : decodedSamples;
}

void NeAACDecClose(NeAACDecHandle handle)
{
    EXPECT_EQ(handle, &decoderHandle);
    ++seen.closes;
}

// FAAD2 has messages for its numbers below 34 and null for the rest.
char* NeAACDecGetErrorMessage(unsigned char error)
{
    static char message[] = "scripted reason";
    return error < 34 ? message : nullptr;
}

}  // extern "C"

namespace {

const uint8_t kInput[100] = {0xFF, 0xF1};

}  // namespace

TEST(DecoderSeam, NoDecoderGivesZeroAndTouchesNothing)
{
    Reset({.openFails = true, .steps = {{0, 2048, 50}}});
    std::vector<int16_t> dst(4096, kSentinel);
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 0);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
    EXPECT_EQ(seen.inits + seen.decodes + seen.closes, 0);

    Reset({.configurationMissing = true, .steps = {{0, 2048, 50}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 0);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
    EXPECT_EQ(seen.decodes, 0);
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, ConfiguresSixteenBitFoldDownAndInitialisesOnTheWholeInput)
{
    Reset({.initResult = 7, .steps = {{0, 0, 50}, {0, 4, 50}, {0, 4, 50}}});
    std::vector<int16_t> dst(16, kSentinel);
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 16), 8);
    EXPECT_EQ(seen.configurationsSet, 1);
    EXPECT_EQ(seen.configurationSet.outputFormat, FAAD_FMT_16BIT);
    EXPECT_EQ(seen.configurationSet.downMatrix, 1);
    EXPECT_EQ(seen.configurationSet.defObjectType, 1);
    EXPECT_EQ(seen.configurationSet.defSampleRate, 44100u);
    EXPECT_EQ(seen.configurationSet.dontUpSampleImplicitSBR, 1);
    EXPECT_EQ(seen.initBuffer, kInput);
    EXPECT_EQ(seen.initLength, 100u);
    // Init's positive result skips nothing; the idle first decode consumes nothing.
    ASSERT_EQ(seen.decodes, 3);
    EXPECT_EQ(seen.decodeInputs[0], kInput);
    EXPECT_EQ(seen.decodeInputs[1], kInput);
    EXPECT_EQ(seen.decodeLengths[1], 100u);
    EXPECT_EQ(seen.decodeInputs[2], kInput + 50);
    EXPECT_EQ(seen.decodeLengths[2], 50u);
    EXPECT_TRUE(IsDecodedRun(dst.data(), 4));
    EXPECT_TRUE(IsDecodedRun(dst.data() + 4, 4));
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, InitFailureClosesAndWritesNothing)
{
    Reset({.initResult = -1, .steps = {{0, 2048, 50}}});
    std::vector<int16_t> dst(4096, kSentinel);
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 0);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
}

TEST(DecoderSeam, DecodesWithoutProgressAreBounded)
{
    std::vector<int16_t> dst(4096, kSentinel);
    // No samples, no error, forever: the priming decode and three more, then the run ends.
    Reset({.steps = {{0, 0, 0}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 4);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));

    // Samples but nothing consumed, forever: bounded the same way.
    Reset({.steps = {{0, 8, 0}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 32);
    EXPECT_EQ(seen.decodes, 4);

    // Samples without an output buffer count as no progress.
    Reset({.steps = {{0, 8, 10, true}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 4);

    // Progress resets the count: idle runs of three between frames do not end the run.
    Reset({.steps = {{0, 0, 0}, {0, 4, 25}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 4, 25}, {0, 0, 0}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 4096), 8);
    EXPECT_EQ(seen.decodes, 10);
}

TEST(DecoderSeam, ConsumedBeyondTheRemainingInputEndsTheRun)
{
    Reset({.steps = {{0, 6, 30}, {0, 6, 5000}, {0, 6, 10}}});
    std::vector<int16_t> dst(64, kSentinel);
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 64), 12);
    ASSERT_EQ(seen.decodes, 2);
    EXPECT_EQ(seen.decodeInputs[1], kInput + 30);
    EXPECT_EQ(seen.decodeLengths[1], 70u);
    EXPECT_TRUE(IsDecodedRun(dst.data(), 6));
    EXPECT_TRUE(IsDecodedRun(dst.data() + 6, 6));
    EXPECT_TRUE(AllSentinel(dst.data() + 12, 52));
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, AnErrorEndsTheRunAndTheFirstOneWritesNothing)
{
    std::vector<int16_t> dst(64, kSentinel);
    Reset({.steps = {{3, 6, 10}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 64), 0);
    EXPECT_EQ(seen.decodes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));

    Reset({.steps = {{0, 6, 10}, {0, 6, 10}, {5, 6, 10}, {0, 6, 10}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 64), 12);
    EXPECT_EQ(seen.decodes, 3);
    EXPECT_TRUE(AllSentinel(dst.data() + 12, 52));
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, OversizedFramesAreCutAtTheCapacity)
{
    // Frames far larger than any real one: written only up to the capacity.
    std::vector<int16_t> dst(300, kSentinel);
    Reset({.steps = {{0, 40000, 50}, {0, 40000, 50}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 250), 80000);
    EXPECT_TRUE(IsDecodedRun(dst.data(), 250));
    EXPECT_TRUE(AllSentinel(dst.data() + 250, 50));

    // The total saturates instead of overflowing.
    Reset({.steps = {{0, 0x7FFFFFF0, 1}}});
    EXPECT_EQ(DecodeFrames(kInput, 100, dst.data(), 250), INT32_MAX);
}

// The filter's run decoder (DecodeRuns) and the tool's (StreamDecoder).
namespace {

// An ADTS frame of 100 bytes (LC, 48 kHz, two channels) whose silent twin primes a run.
struct AdtsFrame {
    uint8_t bytes[100] = {0xFF, 0xF1, 0x50, 0x80, 100 >> 3, ((100 & 7) << 5) | 0x1F, 0xFC};
};
const AdtsFrame kFrame;

struct PlanMemory {
    std::vector<int16_t> origin;
    FramePlan plan{};
    SpanList decoded = EmptySpans();
};

// kFrame at each position, into `originSamples` samples of memory.
PlanMemory PlanAt(const std::vector<int64_t>& positions, size_t originSamples = 64)
{
    PlanMemory m;
    m.origin.assign(originSamples, kSentinel);
    for (size_t k = 0; k < positions.size(); ++k) m.plan.frames[k] = {positions[k], kFrame.bytes, 100, false, INT64_MAX};
    m.plan.count = static_cast<int32_t>(positions.size());
    m.plan.origin = m.origin.data();
    m.plan.originSamples = static_cast<int64_t>(originSamples);
    return m;
}

}  // namespace

TEST(RunDecoderSeam, EachRunPrimesAFreshDecoderOnASilentFrame)
{
    // The silent frame's decode, then two frames of one run.
    Reset({.steps = {{0, 0, 10}, {0, 8, 100}, {0, 8, 100}}});
    PlanMemory m = PlanAt({0, 8});
    EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, INT64_MAX}, &m.decoded), 2);
    EXPECT_EQ(seen.opens, 1);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_EQ(seen.configurationSet.outputFormat, FAAD_FMT_16BIT);
    EXPECT_EQ(seen.configurationSet.downMatrix, 1);
    EXPECT_NE(seen.initBuffer, kFrame.bytes) << "initialised on the silent frame";
    ASSERT_EQ(seen.decodes, 3);
    EXPECT_EQ(seen.decodeInputs[0], seen.initBuffer);
    EXPECT_EQ(seen.decodeInputs[1], kFrame.bytes);
    EXPECT_TRUE(IsDecodedRun(m.origin.data(), 8));
    EXPECT_TRUE(IsDecodedRun(m.origin.data() + 8, 8));
    EXPECT_TRUE(AllSentinel(m.origin.data() + 16, 48));
    ASSERT_EQ(m.decoded.count, 1);
    EXPECT_EQ(m.decoded.end[0], 16);
}

TEST(RunDecoderSeam, NoDecoderOrNoInitialisationLaysNothing)
{
    struct Case {
        const char* name;
        Script script;
        int closes;
    };
    for (const Case& c : {Case{"open fails", {.openFails = true, .steps = {{0, 8, 100}}}, 0},
                          Case{"no configuration", {.configurationMissing = true, .steps = {{0, 8, 100}}}, 2},
                          Case{"init fails", {.initResult = -1, .steps = {{0, 8, 100}}}, 2},
                          Case{"priming refused", {.steps = {{4, 0, 10}}}, 2}}) {
        SCOPED_TRACE(c.name);
        Reset(c.script);
        PlanMemory m = PlanAt({0, 8});
        EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, INT64_MAX}, &m.decoded), 0);
        EXPECT_TRUE(AllSentinel(m.origin.data(), m.origin.size()));
        EXPECT_EQ(m.decoded.count, 0);
        EXPECT_EQ(seen.opens, 2) << "each frame tries a fresh decoder";
        EXPECT_EQ(seen.closes, c.closes);
    }
}

TEST(RunDecoderSeam, ARefusedFrameEndsItsRunAndTheNextStartsAfresh)
{
    struct Case {
        const char* name;
        DecodeStep refused;
    };
    for (const Case& c : {Case{"error", {3, 8, 100}}, Case{"no output buffer", {0, 8, 100, true}},
                          Case{"no samples", {0, 0, 100}}}) {
        SCOPED_TRACE(c.name);
        // Three frames one decoded frame apart; the second is refused.
        Reset({.steps = {{0, 0, 10}, {0, 8, 100}, c.refused, {0, 0, 10}, {0, 8, 100}}});
        PlanMemory m = PlanAt({0, 8, 16});
        EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, INT64_MAX}, &m.decoded), 2);
        EXPECT_EQ(seen.opens, 2);
        EXPECT_EQ(seen.closes, 2);
        EXPECT_EQ(seen.decodes, 5);
        EXPECT_TRUE(IsDecodedRun(m.origin.data(), 8));
        EXPECT_TRUE(AllSentinel(m.origin.data() + 8, 8));
        EXPECT_TRUE(IsDecodedRun(m.origin.data() + 16, 8));
        EXPECT_EQ(m.decoded.count, 2);
    }
}

TEST(RunDecoderSeam, FramesAreCutAtTheOriginsEndAndNeverLaidBeforeIt)
{
    // Far larger than any real frame: cut at the memory's end.
    Reset({.steps = {{0, 0, 10}, {0, 40000, 100}}});
    PlanMemory m = PlanAt({24});
    EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, INT64_MAX}, &m.decoded), 1);
    EXPECT_TRUE(AllSentinel(m.origin.data(), 24));
    EXPECT_TRUE(IsDecodedRun(m.origin.data() + 24, 40));
    ASSERT_EQ(m.decoded.count, 1);
    EXPECT_EQ(m.decoded.end[0], 64);

    // Before the origin, or at or past its end: decoded but not laid. The frame before the
    // origin primes the run of the next.
    Reset({.steps = {{0, 0, 10}, {0, 8, 100}}});
    m = PlanAt({-8, 0, 64});
    EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, INT64_MAX}, &m.decoded), 1);
    EXPECT_EQ(seen.opens, 2);
    EXPECT_EQ(seen.decodes, 5);
    EXPECT_TRUE(IsDecodedRun(m.origin.data(), 8));
    EXPECT_TRUE(AllSentinel(m.origin.data() + 8, 56));

    // Frames at or past `needEnd` are not decoded.
    Reset({.steps = {{0, 0, 10}, {0, 8, 100}}});
    m = PlanAt({0, 8, 16});
    EXPECT_EQ(DecodeRuns(m.plan, {INT64_MIN, 9}, &m.decoded), 2);
    EXPECT_EQ(seen.decodes, 3);
}

TEST(StreamDecoderSeam, NamesWhyAFrameWasRefused)
{
    struct Case {
        const char* name;
        Script script;
        size_t frameBytes;
        DecoderRefusal::Cause cause;
        uint8_t faadError;
        const char* text;
    };
    const Case cases[] = {
        {"error with a message", {.steps = {{0, 0, 10}, {5, 0, 100}}}, 100, DecoderRefusal::Cause::DecodeError, 5,
         "FAAD2 error 5: scripted reason"},
        {"error without a message", {.steps = {{0, 0, 10}, {200, 0, 100}}}, 100, DecoderRefusal::Cause::DecodeError,
         200, "FAAD2 error 200"},
        {"init fails", {.initResult = -1, .steps = {{0, 8, 100}}}, 100, DecoderRefusal::Cause::CannotInitialise, 0,
         "FAAD2 cannot start a decoder on the frame's configuration"},
        {"no samples", {.steps = {{0, 0, 10}, {0, 0, 100}}}, 100, DecoderRefusal::Cause::NoSamples, 0,
         "FAAD2 gave no samples for it"},
        {"empty frame", {.steps = {{0, 8, 100}}}, 0, DecoderRefusal::Cause::EmptyFrame, 0,
         "the frame is empty or too large for the decoder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(c.script);
        StreamDecoder decoder;
        EXPECT_EQ(decoder.lastRefusal().cause, DecoderRefusal::Cause::None);
        EXPECT_TRUE(decoder.decode({kFrame.bytes, c.frameBytes}).empty());
        EXPECT_EQ(decoder.refusedFrames(), 1);
        EXPECT_EQ(decoder.lastRefusal().cause, c.cause);
        EXPECT_EQ(decoder.lastRefusal().faadError, c.faadError);
        EXPECT_EQ(DecoderRefusalText(decoder.lastRefusal()), c.text);
    }
}

TEST(StreamDecoderSeam, ARefusedFrameEndsTheRunAndTheNextStartsAfresh)
{
    Reset({.steps = {{0, 0, 10}, {0, 8, 100}, {3, 0, 100}, {0, 0, 10}, {0, 8, 100}}});
    StreamDecoder decoder;
    EXPECT_TRUE(IsDecodedRun(decoder.decode(kFrame.bytes).data(), 8));
    EXPECT_TRUE(decoder.decode(kFrame.bytes).empty());
    EXPECT_EQ(seen.closes, 1);
    const std::span<const int16_t> after = decoder.decode(kFrame.bytes);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_TRUE(IsDecodedRun(after.data(), 8));
    EXPECT_EQ(seen.opens, 2);
    EXPECT_EQ(seen.inits, 2);
    EXPECT_EQ(decoder.refusedFrames(), 1);
    EXPECT_EQ(decoder.lastRefusal().faadError, 3);
}
