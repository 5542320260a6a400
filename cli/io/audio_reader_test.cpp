// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "cli/io/audio_reader.h"
#include "cli/platform/errors.h"
#include "cli_test_support.h"

namespace {

// Collects every sample the reader gives, 1000 stereo frames at a time, keeping only the 2 *
// frames values each call filled; a read of 0 ends the loop, so 2500 frames come as 1000, 1000,
// 500, then 0.
Samples ReadAll(AudioReader& reader)
{
    Samples all;
    Samples chunk(2 * 1000);
    while (size_t frames = reader.read(chunk)) all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * frames);
    return all;
}

// Every byte value 0..255 on both channels.
Samples AllNarrowValues()
{
    Samples samples;
    // Each byte value b gives the same value on both channels, as the host widens it: b = 0 gives
    // -32768, b = 128 gives 0, b = 255 gives 32512; 256 frames in all.
    for (int b = 0; b < 256; ++b) samples.insert(samples.end(), 2, static_cast<int16_t>((b - 128) * 256));
    return samples;
}

// A signal with no run of equal samples, so that silence put in stands out.
Samples Ramp(size_t frames)
{
    Samples samples(2 * frames);
    // Values stay in 1..30000, so they are never 0 and inserted silence always differs from them.
    // Neighbours differ by 7919 mod 30000, which is never zero: i = 0 gives 1, i = 1 gives 7920, i
    // = 4 gives 1677.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(1 + (i * 7919) % 30000);
    return samples;
}

// What one ReadInput pass yields: the decoded interleaved samples and the warnings taken after the
// whole read.
struct Reading {
    Samples samples;
    std::vector<std::string> warnings;
};

// Reads `bytes` whole as the file `path` or, with `throughFifo`, streamed into a FIFO there.
Reading ReadInput(const fs::path& path, const Bytes& bytes, bool throughFifo)
{
    std::thread writer;
    // Opening a FIFO for writing blocks until a reader opens it, so the bytes are written on their
    // own thread while Open reads. The temporary ofstream closes when its statement ends, and that
    // gives the reader its end of input.
    if (throughFifo) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([&] { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())); });
    } else {
        WriteBytes(path, bytes);
    }
    Reading reading;
    try {
        // Warnings are taken only after ReadAll, because a container's warnings come while it is
        // read.
        AudioReader reader = AudioReader::Open(path);
        reading.samples = ReadAll(reader);
        reading.warnings = reader.takeWarnings();
    } catch (...) {
        // The writer is joined before rethrowing, because destroying a joinable std::thread calls
        // std::terminate. The path is removed so the next pass can create it again.
        if (writer.joinable()) writer.join();
        fs::remove(path);
        throw;
    }
    if (writer.joinable()) writer.join();
    fs::remove(path);
    return reading;
}

// The byte offsets of a FLAC stream's frames (a frame header's sync code and reserved bit).
std::vector<size_t> FlacFrameStarts(const Bytes& bytes)
{
    std::vector<size_t> starts;
    // Starts at byte 4, past the stream's leading marker, and stops one short of the end so
    // bytes[i + 1] stays in range.
    for (size_t i = 4; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xF8) starts.push_back(i);
    return starts;
}

}  // namespace

TEST(AudioReader, WidensEightBitAsTheHostDoes)
{
    // 8-bit WAV is unsigned and FLAC signed; both must come out as (b - 128) * 256.
    TempDir dir;
    // Unsigned 8-bit WAV and signed 8-bit FLAC store the same byte values differently; both must
    // widen to the same samples.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8}) {
        const fs::path path = dir / "narrow";
        WriteAudio(path, AllNarrowValues(), 48000, 2, format);
        AudioReader reader = AudioReader::Open(path);
        EXPECT_EQ(reader.format().bitsPerSample, 8);
        EXPECT_EQ(ReadAll(reader), AllNarrowValues()) << "format " << std::hex << format;
    }
}

TEST(AudioReader, MemoryImageReadsLikeTheFile)
{
    TempDir dir;
    const Samples carrier = WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16);
    WriteAudio(dir / "c.flac", carrier, 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const Bytes image = ReadFileBytes((dir / "c.flac").string());
    // Reads the same FLAC image from memory, with "c.flac" as its name in messages, and expects
    // exactly the samples that were written.
    AudioReader reader = AudioReader::OpenMemory(image, "c.flac");
    EXPECT_EQ(ReadAll(reader), carrier);
}

TEST(AudioReader, RefusesWhatIsNotACarrierNamingFileAndReason)
{
    TempDir dir;
    const Samples stereo(2 * 4800, 100);
    WriteAudio(dir / "good.wav", stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Bytes goodBytes = ReadFileBytes((dir / "good.wav").string());

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // Each case builds its input at dir / name. "missing.wav" builds nothing, "header-cut.wav"
    // keeps only the first 30 bytes of a valid WAV, and "dir.wav" is a directory.
    const std::vector<Case> cases = {
        {"missing.wav", [](const fs::path&) {}, "no such file"},
        {"text.wav", [](const fs::path& p) { std::ofstream(p) << "RIFF? no, just some words\n"; }, "not a readable audio file"},
        {"header-cut.wav", [&](const fs::path& p) { WriteBytes(p, Bytes(goodBytes.begin(), goodBytes.begin() + 30)); },
         "not a readable audio file"},
        {"mono.wav", [](const fs::path& p) { WriteAudio(p, Samples(4800), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "1 channel(s)"},
        {"six.wav", [](const fs::path& p) { WriteAudio(p, Samples(6 * 480), 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "6 channel(s)"},
        {"deep.wav", [&](const fs::path& p) { WriteAudio(p, stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24); },
         "convert it without dither: ffmpeg -i IN -c:a pcm_s16le OUT.wav"},
        {"float.wav", [&](const fs::path& p) { WriteAudio(p, stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
         "convert it without dither: ffmpeg -i IN -c:a pcm_s16le OUT.wav"},
        {"lossy.ogg", [&](const fs::path& p) { WriteAudio(p, stereo, 48000, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS); },
         "lossy encoding"},
        {"ulaw.wav", [&](const fs::path& p) { WriteAudio(p, stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_ULAW); },
         "lossy encoding"},
        {"empty.wav", [](const fs::path& p) { WriteAudio(p, {}, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "holds no audio"},
        {"dir.wav", [](const fs::path& p) { fs::create_directory(p); }, "is a directory"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        c.make(path);
        try {
            // The result is discarded; getting past Open means the input was accepted. An
            // exception other than InputError leaves the test, and gtest reports it as a failure.
            AudioReader::Open(path);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const InputError& e) {
            const std::string message = e.what();
            // rfind(prefix, 0) == 0 checks that the message starts with the path followed by ": ".
            EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(AudioReader, LyingDataSizeReadsWhatIsThereWithAWarning)
{
    TempDir dir;
    const Samples stereo(2 * 4800, 100);
    WriteAudio(dir / "a.wav", stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Bytes bytes = ReadFileBytes((dir / "a.wav").string());
    const size_t data = std::string(bytes.begin(), bytes.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    // Byte data + 6 is the third byte of the little-endian size after the 4-byte "data" tag. The
    // size 19200 (0x4B00) becomes 0x404B00 = 4213504 bytes, which is 1053376 frames of 4 bytes.
    bytes[data + 6] = 0x40;  // declares megabytes more than the file holds
    WriteBytes(dir / "lying.wav", bytes);

    AudioReader reader = AudioReader::Open(dir / "lying.wav");
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_NE(reader.warnings()[0].find("the header declares 1053376 sample frames but the input holds 4800 "), std::string::npos) << reader.warnings()[0];
    EXPECT_EQ(ReadAll(reader), stereo);
}

// A header that declares more than the input holds: every container gives the same
// warning and the audio that is there, from a file and from a pipe alike.
TEST(AudioReader, TruncatedInputsWarnAlikeFromAFileAndAPipe)
{
    TempDir dir;
    const Samples audio = Ramp(20000);
    const std::pair<const char*, int> formats[] = {
        {"WAV", SF_FORMAT_WAV}, {"W64", SF_FORMAT_W64}, {"RF64", SF_FORMAT_RF64},
        {"AIFF", SF_FORMAT_AIFF}, {"CAF", SF_FORMAT_CAF}, {"FLAC", SF_FORMAT_FLAC},
    };
    for (const auto& [what, container] : formats) {
        // The same 20000-frame ramp is written in each container as 16-bit PCM.
        WriteAudio(dir / "whole", audio, 48000, 2, container | SF_FORMAT_PCM_16);
        const Bytes whole = ReadFileBytes((dir / "whole").string());
        // Keeps the first 60% of the file's bytes, header included, so fewer than 12000 frames
        // survive.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10));
        // Declared per container: the file pass records its frame count, and the FIFO pass must
        // match it.
        std::optional<size_t> fileFrames;
        for (const bool throughFifo : {false, true}) {
            SCOPED_TRACE(std::string(what) + (throughFifo ? " through a FIFO" : " from a file"));
            const fs::path path = dir / "cut";
            Reading reading;
            ASSERT_NO_THROW(reading = ReadInput(path, cut, throughFifo));
            const size_t frames = reading.samples.size() / 2;
            // More than 5000 frames must survive, so at most a small tail is lost to the cut.
            EXPECT_GT(frames, 20000u / 4);
            EXPECT_LT(frames, 20000u * 6 / 10);
            EXPECT_EQ(reading.samples, Samples(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(2 * frames)));
            if (fileFrames) {
                EXPECT_EQ(frames, *fileFrames);
            }
            fileFrames = frames;
            ASSERT_EQ(reading.warnings.size(), 1u) << ::testing::PrintToString(reading.warnings);
            // The message names the path and both counts, declared and read, exactly.
            EXPECT_EQ(reading.warnings[0], path.string() + ": the header declares 20000 sample frames but the input holds " +
                                               std::to_string(frames) + " (truncated or damaged); reading the " +
                                               std::to_string(frames));
        }
    }
}

// A FLAC frame that does not decode costs its own sample frames only: silence of its
// length stands in its place, so every later sample stays where it was.
TEST(AudioReader, DamagedFlacFrameBecomesSilenceOfItsLength)
{
    TempDir dir;
    const Samples audio = Ramp(48000);
    WriteAudio(dir / "whole.flac", audio, 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const Bytes whole = ReadFileBytes((dir / "whole.flac").string());
    const std::vector<size_t> frames = FlacFrameStarts(whole);
    // Frame index 4 is damaged in one case, and later frames are needed to show that samples after
    // the gap stay in place.
    ASSERT_GE(frames.size(), 6u);
    struct Case {
        const char* name;
        size_t frame;   // the damaged one
        size_t offset;  // bytes into it
        size_t count;
    };
    const Case cases[] = {
        {"samples", 4, 40, 16},      // the frame's CRC fails
        {"header", 2, 2, 1},         // its header's CRC fails: found by the next frame's number
        {"first frame", 0, 30, 8},   // no audio before it to go by
    };
    for (const Case& c : cases) {
        Bytes damaged = whole;
        // XOR with 0x5A changes every byte it touches, spread over count bytes starting offset
        // bytes into the chosen frame.
        for (size_t i = 0; i < c.count; ++i) damaged[frames[c.frame] + c.offset + i] ^= 0x5A;
        for (const bool throughFifo : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughFifo ? " through a FIFO" : " from a file"));
            Reading reading;
            ASSERT_NO_THROW(reading = ReadInput(dir / "damaged.flac", damaged, throughFifo));
            // The length must be unchanged: the damaged frame is replaced by silence, not dropped.
            ASSERT_EQ(reading.samples.size(), audio.size());
            // One run of silence, the rest unchanged.
            size_t first = 0;
            while (first < audio.size() && reading.samples[first] == audio[first]) ++first;
            size_t last = audio.size();
            while (last > first && reading.samples[last - 1] == audio[last - 1]) --last;
            // Some sample must differ, or the damage went unnoticed.
            ASSERT_LT(first, last);
            EXPECT_EQ(Samples(reading.samples.begin() + static_cast<std::ptrdiff_t>(first),
                              reading.samples.begin() + static_cast<std::ptrdiff_t>(last)),
                      Samples(last - first, 0));
            // libsndfile writes frames of 4096 sample frames; only the damaged one is lost
            // (libFLAC 1.4.2 alone also zeroes the frame after the gap it fills).
            constexpr int64_t kFrameLength = 4096;
            // For frame 4, for instance, a whole 4096-frame block is lost, and first / 2 must be a
            // multiple of 4096, such as 16384.
            const int64_t lost = static_cast<int64_t>(last - first) / 2;
            // An even first means the gap starts on the left channel, at a stereo frame boundary.
            EXPECT_EQ(first % 2, 0u);
            EXPECT_EQ(static_cast<int64_t>(first / 2) % kFrameLength, 0);
            EXPECT_EQ(lost, kFrameLength);
            ASSERT_EQ(reading.warnings.size(), 1u) << ::testing::PrintToString(reading.warnings);
            const std::string& w = reading.warnings[0];
            // The warning must start with the path and the first silenced sample frame, stated in
            // frames rather than samples.
            EXPECT_EQ(w.rfind((dir / "damaged.flac").string() + ": FLAC audio from sample frame " + std::to_string(first / 2) + " (", 0), 0u) << w;
            // The lost length in the warning must match the measured run of silence.
            EXPECT_NE(w.find("): " + std::to_string(lost) + " sample frames ("), std::string::npos) << w;
            EXPECT_NE(w.find("keeps its position"), std::string::npos) << w;
        }
    }
}
