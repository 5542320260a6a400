// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <functional>

#include "cli/io/audio_reader.h"
#include "cli/platform/errors.h"
#include "cli_test_support.h"

namespace {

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
    for (int b = 0; b < 256; ++b) samples.insert(samples.end(), 2, static_cast<int16_t>((b - 128) * 256));
    return samples;
}

}  // namespace

TEST(AudioReader, WidensEightBitAsTheHostDoes)
{
    // 8-bit WAV is unsigned and FLAC signed; both must come out as (b - 128) * 256.
    TempDir dir;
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
            AudioReader::Open(path);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const InputError& e) {
            const std::string message = e.what();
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
    bytes[data + 6] = 0x40;  // declares megabytes more than the file holds
    WriteBytes(dir / "lying.wav", bytes);

    AudioReader reader = AudioReader::Open(dir / "lying.wav");
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_NE(reader.warnings()[0].find("data chunk declares"), std::string::npos) << reader.warnings()[0];
    EXPECT_EQ(ReadAll(reader), stereo);
}
