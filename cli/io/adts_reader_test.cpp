// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/adts_reader.h"

#include <gtest/gtest.h>

#include "cli/platform/errors.h"
#include "cli_test_support.h"

namespace {

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes JoinFrames(const std::vector<Bytes>& frames, size_t from, size_t to)
{
    Bytes all;
    for (size_t i = from; i < to; ++i) all.insert(all.end(), frames[i].begin(), frames[i].end());
    return all;
}

// Bytes that hold no frame: a fixed pseudo-random run with no 0xFF.
Bytes Junk(size_t size)
{
    Bytes junk(size);
    uint32_t state = 12345;
    for (uint8_t& b : junk) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>((state >> 16) % 255);
    }
    return junk;
}

// An APEv2 tag with a header, one text item and a footer.
Bytes ApeTag()
{
    const std::string key = "Title";
    const std::string value = "carrier";
    Bytes item = {static_cast<uint8_t>(value.size()), 0, 0, 0, 0, 0, 0, 0};
    item.insert(item.end(), key.begin(), key.end());
    item.push_back(0);
    item.insert(item.end(), value.begin(), value.end());
    const uint32_t size = static_cast<uint32_t>(item.size() + 32);
    const auto part = [&](bool header) {
        Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
        b.insert(b.end(), {1, 0, 0, 0});  // one item
        b.insert(b.end(), {0, 0, 0, static_cast<uint8_t>(header ? 0xA0 : 0x80)});
        b.resize(32, 0);
        return b;
    };
    return Join({part(true), item, part(false)});
}

struct ReadResult {
    std::vector<Bytes> frames;
    std::vector<std::string> notes;
};

ReadResult ReadAllFrames(const fs::path& path)
{
    AdtsReader reader(path);
    ReadResult result;
    while (auto frame = reader.next()) result.frames.push_back(frame->bytes);
    result.notes = reader.notes();
    return result;
}

}  // namespace

// Where a frame should start but none does, reading goes on at the next frame of the
// stream, with one note naming where and how much was skipped.
TEST(AdtsReader, SkipsWhatIsNotAFrameToTheNextFrame)
{
    TempDir dir;
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    ASSERT_GT(frames.size(), 12u);
    const size_t n = frames.size();
    const Bytes head = JoinFrames(frames, 0, 5);
    const Bytes tail = JoinFrames(frames, 5, n);
    // Junk that begins like a frame of the stream: a real header, then bytes that are not its frame.
    const Bytes falseStart = Join({Bytes(frames[7].begin(), frames[7].begin() + 7), Junk(200)});
    const Bytes cutFrame(frames[5].begin(), frames[5].begin() + frames[5].size() / 2);
    const Bytes ape = ApeTag();

    std::vector<Bytes> allButFifth = frames;
    allButFifth.erase(allButFifth.begin() + 5);

    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Bytes> frames;
        std::string note;
    };
    const std::string at = " bytes at byte " + std::to_string(head.size());
    const Case cases[] = {
        {"junk mid-stream", Join({head, Junk(100), tail}), frames, "100" + at + " are not ADTS frames"},
        {"a false frame start mid-stream", Join({head, falseStart, tail}), frames,
         "is cut off by the next frame at byte " + std::to_string(head.size() + falseStart.size()) + " (" +
             std::to_string(falseStart.size()) + " bytes skipped)"},
        {"junk at the end", Join({head, tail, Junk(300)}), frames,
         "300 bytes at byte " + std::to_string(head.size() + tail.size()) + " to the end are not ADTS frames"},
        {"an APEv2 tag at the end", Join({head, tail, ape}), frames,
         "ends with an APEv2 tag (" + std::to_string(ape.size()) + " bytes); skipped"},
        {"an APEv2 tag mid-stream", Join({head, ape, tail}), frames,
         "holds an APEv2 tag (" + std::to_string(ape.size()) + " bytes) at byte " + std::to_string(head.size())},
        {"a frame cut short mid-stream", Join({head, cutFrame, JoinFrames(frames, 6, n)}), allButFifth,
         "frame 5 (byte " + std::to_string(head.size()) + ") is cut off by the next frame at byte " +
             std::to_string(head.size() + cutFrame.size()) + " (" + std::to_string(cutFrame.size()) + " bytes skipped)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "in.aac";
        WriteBytes(file, c.bytes);
        const ReadResult r = ReadAllFrames(file);
        EXPECT_EQ(r.frames, c.frames);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find(c.note), std::string::npos) << r.notes[0];
        EXPECT_NE(r.notes[0].find(file.string()), std::string::npos) << r.notes[0];
    }
}

TEST(AdtsReader, InputWithoutAStreamIsRefused)
{
    TempDir dir;
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    const Bytes header(frames[0].begin(), frames[0].begin() + 7);
    const Bytes cases[] = {Junk(5000), Join({header, Junk(5000)}), Join({header, Junk(300), header, Junk(300)})};
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        WriteBytes(dir / "in.aac", bytes);
        EXPECT_THROW(ReadAllFrames(dir / "in.aac"), InputError);
    }
}
