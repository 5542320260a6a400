// SPDX-License-Identifier: GPL-2.0-or-later
// The frame decoder linked against a scripted stand-in for the six FAAD2 calls it makes,
// for the paths that the real library cannot be made to take: no decoder at all,
// decodes that never progress, a decoder that claims more bytes than it was given,
// frames larger than the room for them.
#include <gtest/gtest.h>
#include <neaacdec.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "decode/frame_decoder.h"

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
    EXPECT_EQ(seen.closes, 0) << "decode after close";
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

}  // extern "C"

namespace {

const uint8_t kInput[100] = {0xFF, 0xF1};

}  // namespace

TEST(DecoderSeam, NoDecoderGivesZeroAndTouchesNothing)
{
    Reset({.openFails = true, .steps = {{0, 2048, 50}}});
    std::vector<int16_t> dst(4096, kSentinel);
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 0);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
    EXPECT_EQ(seen.inits + seen.decodes + seen.closes, 0);

    Reset({.configurationMissing = true, .steps = {{0, 2048, 50}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 0);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
    EXPECT_EQ(seen.decodes, 0);
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, ConfiguresSixteenBitFoldDownAndInitialisesOnTheWholeInput)
{
    Reset({.initResult = 7, .steps = {{0, 0, 50}, {0, 4, 50}, {0, 4, 50}}});
    std::vector<int16_t> dst(16, kSentinel);
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 16), 8);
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
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 0);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
}

TEST(DecoderSeam, DecodesWithoutProgressAreBounded)
{
    std::vector<int16_t> dst(4096, kSentinel);
    // No samples, no error, forever: the priming decode and three more, then the run ends.
    Reset({.steps = {{0, 0, 0}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 4);
    EXPECT_EQ(seen.closes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));

    // Samples but nothing consumed, forever: bounded the same way.
    Reset({.steps = {{0, 8, 0}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 32);
    EXPECT_EQ(seen.decodes, 4);

    // Samples without an output buffer count as no progress.
    Reset({.steps = {{0, 8, 10, true}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 0);
    EXPECT_EQ(seen.decodes, 4);

    // Progress resets the count: idle runs of three between frames do not end the run.
    Reset({.steps = {{0, 0, 0}, {0, 4, 25}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 4, 25}, {0, 0, 0}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 4096), 8);
    EXPECT_EQ(seen.decodes, 10);
}

TEST(DecoderSeam, ConsumedBeyondTheRemainingInputEndsTheRun)
{
    Reset({.steps = {{0, 6, 30}, {0, 6, 5000}, {0, 6, 10}}});
    std::vector<int16_t> dst(64, kSentinel);
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 64), 12);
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
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 64), 0);
    EXPECT_EQ(seen.decodes, 1);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));

    Reset({.steps = {{0, 6, 10}, {0, 6, 10}, {5, 6, 10}, {0, 6, 10}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 64), 12);
    EXPECT_EQ(seen.decodes, 3);
    EXPECT_TRUE(AllSentinel(dst.data() + 12, 52));
    EXPECT_EQ(seen.closes, 1);
}

TEST(DecoderSeam, OversizedFramesAreCutAtTheEndBoundAndAtTheCapacity)
{
    // Frames far larger than any real one: each written only up to the bound.
    std::vector<int16_t> buffer(1000 + 32, kSentinel);
    PositionList list{};
    list.entries[0] = reinterpret_cast<uint8_t*>(buffer.data());
    list.entries[1] = reinterpret_cast<uint8_t*>(buffer.data() + 900);
    list.end = reinterpret_cast<uint8_t*>(buffer.data() + 1000);
    Reset({.steps = {{0, 40000, 50}, {0, 40000, 50}}});
    EXPECT_EQ(DecodeFrames(&list, kInput, 100, nullptr, 0), 80000);
    EXPECT_TRUE(IsDecodedRun(buffer.data(), 900));
    EXPECT_TRUE(IsDecodedRun(buffer.data() + 900, 100));
    EXPECT_TRUE(AllSentinel(buffer.data() + 1000, 32));

    // An end bound that falls inside a sample: only whole bytes up to it are written.
    std::vector<int16_t> odd(40, kSentinel);
    list = PositionList{};
    list.entries[0] = reinterpret_cast<uint8_t*>(odd.data());
    list.end = reinterpret_cast<uint8_t*>(odd.data()) + 21;
    Reset({.steps = {{0, 64, 100}}});
    EXPECT_EQ(DecodeFrames(&list, kInput, 100, nullptr, 0), 64);
    EXPECT_TRUE(IsDecodedRun(odd.data(), 10));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(odd.data())[21], 0x5A);

    std::vector<int16_t> dst(300, kSentinel);
    Reset({.steps = {{0, 40000, 50}, {0, 40000, 50}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 250), 80000);
    EXPECT_TRUE(IsDecodedRun(dst.data(), 250));
    EXPECT_TRUE(AllSentinel(dst.data() + 250, 50));

    // The total saturates instead of overflowing.
    Reset({.steps = {{0, 0x7FFFFFF0, 1}}});
    EXPECT_EQ(DecodeFrames(nullptr, kInput, 100, dst.data(), 250), INT32_MAX);
}
