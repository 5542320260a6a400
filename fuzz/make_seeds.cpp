// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the seed corpus of every fuzz target from the ADTS fixtures: real blocks and
// carriers in the targets' input layouts (fuzz_input.h).
//   brelk_fuzz_seeds DATA_DIR OUT_DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "plugin/process_audio.h"
#include "stream/adts_header.h"
#include "stream/block_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> SplitAdts(const Bytes& stream)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        // The length comes from the header's length field alone; the sync word is not checked, so
        // a fixture must begin on a frame boundary.
        const size_t length = static_cast<size_t>(AdtsFrameLength(stream.data() + at + kAdtsLengthFieldOffset));
        // A length under 7 (the header without CRC) would leave `at` stuck or inside the header,
        // and one past the end marks a cut final frame; either ends the walk, and the frames
        // before it are kept.
        if (length < 7 || at + length > stream.size()) break;
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

// The carrier bytes (little-endian samples) of a block in `mode`.
Bytes Carrier(const Bytes& frame, CarrierMode mode)
{
    // The frame is wrapped as a block with valid checksums and laid into exactly as many carrier
    // samples as the mode needs.
    const Bytes block = MakeBlock(frame.data(), frame.size());
    std::vector<int16_t> samples(CarrierSamplesFor(block.size(), mode));
    LayStreamBytes(block.data(), block.size(), mode, samples.data());
    Bytes bytes;
    for (int16_t s : samples) {
        // Little-endian: low byte first, so the bytes read back through InputReader's layout as
        // the same samples.
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// Stereo carrier of `sampleFrames` frames of silence with blocks laid every `spacing`
// sample frames from `lead` on.
Bytes Stream(const std::vector<Bytes>& frames, size_t first, CarrierMode mode, size_t lead, size_t spacing,
             size_t sampleFrames)
{
    // Four bytes per stereo sample frame (two 16-bit channels), so `lead` and `spacing` are turned
    // into byte offsets by four; with lead 100 and spacing 1024, blocks start at bytes 400, 4496,
    // 8592.
    Bytes audio(sampleFrames * 4, 0);
    for (size_t k = first, at = lead * 4; k < frames.size() && at < audio.size(); ++k, at += spacing * 4) {
        const Bytes block = Carrier(frames[k], mode);
        // A block that would run past the end is left out rather than cut, and the loop stops
        // there, so every laid block is whole.
        if (at + block.size() > audio.size()) break;
        std::copy(block.begin(), block.end(), audio.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return audio;
}

// A RIFF WAVE file of stereo PCM at `rate`: 16-bit samples as given, or 8-bit ones
// (the high byte with its top bit inverted, as an 8-bit carrier holds them).
Bytes Wave(const Bytes& stereo16, int32_t rate, int bits)
{
    Bytes data;
    if (bits == 16) {
        data = stereo16;
    } else {
        // Odd bytes are the high bytes of the little-endian samples; flipping the top bit turns
        // signed into unsigned 8-bit PCM, e.g. sample 0x1234 becomes 0x92.
        for (size_t i = 1; i < stereo16.size(); i += 2) data.push_back(static_cast<uint8_t>(stereo16[i] ^ 0x80));
    }
    // Bytes per sample frame: two channels of bits / 8, so 4 for 16-bit and 2 for 8-bit.
    const uint32_t blockAlign = 2 * static_cast<uint32_t>(bits) / 8;
    InputWriter w;
    w.append(reinterpret_cast<const uint8_t*>("RIFF"), 4);
    // The RIFF size counts everything after it: "WAVE" (4), the fmt chunk with its header (24) and
    // the data chunk header (8), 36 bytes, plus the samples.
    w.u32(static_cast<uint32_t>(36 + data.size()));
    w.append(reinterpret_cast<const uint8_t*>("WAVEfmt "), 8);
    w.u32(16);
    w.u16(1);  // PCM
    w.u16(2);
    w.u32(static_cast<uint32_t>(rate));
    w.u32(static_cast<uint32_t>(rate) * blockAlign);
    w.u16(static_cast<uint16_t>(blockAlign));
    w.u16(static_cast<uint16_t>(bits));
    w.append(reinterpret_cast<const uint8_t*>("data"), 4);
    w.u32(static_cast<uint32_t>(data.size()));
    w.append(data);
    return w.bytes();
}

// An audio-only AVI of the same PCM, no index: the container path of the tool's reader.
Bytes Avi(const Bytes& stereo16, int32_t rate)
{
    constexpr uint32_t kBlockAlign = 4;
    constexpr size_t kChunkBytes = 4096;
    const auto tag = [](InputWriter& w, const char* fourcc) { w.append(reinterpret_cast<const uint8_t*>(fourcc), 4); };
    InputWriter strl;
    tag(strl, "strh");
    // 56 bytes follow: twelve u32 fields starting with "auds", then two for the frame rectangle.
    strl.u32(56);
    tag(strl, "auds");
    strl.u32(0);  // handler
    strl.u32(0);  // flags
    strl.u32(0);  // priority, language
    strl.u32(0);  // initial frames
    strl.u32(kBlockAlign);  // scale
    strl.u32(static_cast<uint32_t>(rate) * kBlockAlign);  // rate: bytes per second
    strl.u32(0);  // start
    strl.u32(static_cast<uint32_t>(stereo16.size() / kBlockAlign));  // length in sample frames
    strl.u32(static_cast<uint32_t>(kChunkBytes));
    strl.u32(0xFFFFFFFFu);  // quality
    strl.u32(kBlockAlign);  // sample size
    strl.u32(0);
    strl.u32(0);  // frame rectangle
    tag(strl, "strf");
    strl.u32(16);
    strl.u16(1);  // PCM
    strl.u16(2);
    strl.u32(static_cast<uint32_t>(rate));
    strl.u32(static_cast<uint32_t>(rate) * kBlockAlign);
    strl.u16(kBlockAlign);
    strl.u16(16);
    InputWriter hdrl;
    tag(hdrl, "avih");
    hdrl.u32(56);
    // The 14 fields of the 56-byte main header: 40000 microseconds per frame, the byte rate, then
    // one stream and the suggested buffer size among zeros.
    for (uint32_t v : {40000u, static_cast<uint32_t>(rate) * kBlockAlign, 0u, 0u, 0u, 0u, 1u,
                       static_cast<uint32_t>(kChunkBytes), 0u, 0u, 0u, 0u, 0u, 0u})
        hdrl.u32(v);
    tag(hdrl, "LIST");
    hdrl.u32(static_cast<uint32_t>(4 + strl.bytes().size()));
    tag(hdrl, "strl");
    hdrl.append(strl.bytes());
    InputWriter movi;
    // Chunks of at most 4096 bytes, the last shorter; the sizes stay even for the stereo input
    // given here, so no RIFF pad byte is needed.
    for (size_t at = 0; at < stereo16.size(); at += kChunkBytes) {
        const size_t n = std::min(kChunkBytes, stereo16.size() - at);
        tag(movi, "00wb");
        movi.u32(static_cast<uint32_t>(n));
        movi.append(stereo16.data() + at, n);
    }
    InputWriter w;
    tag(w, "RIFF");
    // "AVI " (4), the hdrl list with its 12-byte LIST header, and the movi list with its own 12.
    w.u32(static_cast<uint32_t>(4 + 12 + hdrl.bytes().size() + 12 + movi.bytes().size()));
    tag(w, "AVI ");
    tag(w, "LIST");
    w.u32(static_cast<uint32_t>(4 + hdrl.bytes().size()));
    tag(w, "hdrl");
    w.append(hdrl.bytes());
    tag(w, "LIST");
    w.u32(static_cast<uint32_t>(4 + movi.bytes().size()));
    tag(w, "movi");
    w.append(movi.bytes());
    return w.bytes();
}

// Counted only for the summary line at the end.
int seedCount = 0;
void Write(const fs::path& dir, const std::string& name, const Bytes& bytes)
{
    // Called before each write; directories that already exist are left as they are.
    fs::create_directories(dir);
    std::ofstream(dir / (name + ".seed"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                    static_cast<std::streamsize>(bytes.size()));
    ++seedCount;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path data = argv[1], out = argv[2];
    const char* fixtures[] = {"tones48.aac", "stereo44.aac", "surround51.aac", "highrate20.aac", "highrate51.aac",
                              "pns48.aac"};
    for (const char* fixture : fixtures) {
        const std::vector<Bytes> frames = SplitAdts(ReadFile(data / fixture));
        // frames[5] is taken below, so fewer than eight frames is treated as a broken fixture.
        if (frames.size() < 8) {
            std::fprintf(stderr, "%s: too few frames\n", fixture);
            return 1;
        }
        const std::string stem = fs::path(fixture).stem().string();
        for (CarrierMode mode : {Wide16, Narrow8}) {
            const std::string tag = stem + (mode == Narrow8 ? "-narrow" : "-wide");
            const Bytes block = Carrier(frames[5], mode);

            InputWriter readBlock;
            // Flags 0: the extent and output capacity fields are ignored, the whole carrier and
            // the largest frame are used instead.
            readBlock.u8(mode);
            readBlock.u8(0);
            readBlock.i32(4000);
            readBlock.i32(0);
            readBlock.i32(8191);
            readBlock.append(block);
            Write(out / "read_block", tag, readBlock.bytes());

            InputWriter findSignature;
            // The count is taken as the carrier's samples + 23, and 38 filler bytes (19 samples)
            // put the signature away from position 0.
            findSignature.u8(Wide16);
            findSignature.u8(0);
            findSignature.i32(0);
            findSignature.append(Bytes(38, 0x11));
            findSignature.append(block);
            Write(out / "find_signature", tag, findSignature.bytes());

            InputWriter wrapped;
            // The payload is the bare ADTS frame; flag bit 0 has the target wrap it as a block.
            wrapped.u32(mode);
            wrapped.u8(kFlagRawFirst);
            wrapped.u16(0);
            wrapped.u16(0);
            wrapped.append(frames[5]);
            Write(out / "extract_decode", tag + "-payload", wrapped.bytes());
            InputWriter carried;
            carried.u32(mode);
            // Flags 0: the carrier bytes are taken as samples just as they are.
            carried.u8(0);
            carried.u16(0);
            carried.u16(0);
            carried.append(block);
            Write(out / "extract_decode", tag, carried.bytes());

            // A host at 30 frames per second, blocks 1024 sample frames apart, as a real
            // stream lies; the current frame in the middle of three.
            const size_t frameLength = stem == "stereo44" ? 1470 : 1600;
            InputWriter host;
            // Not saving, box clear, every service present; current frame 1 of 3, and an empty
            // script, so each read writes and returns the natural length.
            host.u8(0);
            host.i32(static_cast<int32_t>(frameLength));
            host.i32(1);
            host.i32(3);
            host.u8(0);
            host.append(Stream(frames, 0, mode, 100, 1024, 3 * frameLength));
            Write(out / "process_audio", tag, host.bytes());
        }
    }

    // A long window: many blocks, the current frame late in a long edit.
    const std::vector<Bytes> frames = SplitAdts(ReadFile(data / "tones48.aac"));
    InputWriter longWindow;
    longWindow.u8(0);
    // Current frame 40 of 100 over audio six frames long: once the audio runs out, the host hands
    // out zeros.
    longWindow.i32(1600);
    longWindow.i32(40);
    longWindow.i32(100);
    longWindow.u8(0);
    longWindow.append(Stream(frames, 0, Wide16, 7, 1024, 6 * 1600));
    Write(out / "process_audio", "tones48-long", longWindow.bytes());

    // Carrier files for the command-line tool: 16-bit and 8-bit WAV.
    Write(out / "cli_input", "tones48-wide", Wave(Stream(frames, 0, Wide16, 7, 1024, 6 * 1024), 48000, 16));
    Write(out / "cli_input", "tones48-narrow", Wave(Stream(frames, 0, Narrow8, 7, 1024, 6 * 1024), 48000, 8));
    Write(out / "cli_input", "tones48-avi", Avi(Stream(frames, 0, Wide16, 7, 1024, 6 * 1024), 48000));

    // `out` prints the OUT_DIR argument as given.
    std::printf("%d seeds in %s\n", seedCount, out.c_str());
    return 0;
}
