// SPDX-License-Identifier: GPL-2.0-or-later
// The tool on hostile ground: special outputs, long files, pipes, odd names, existing
// outputs, signals; each case the built `brelk` once got wrong.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/io/audio_writer.h"
#include "cli/platform/display_text.h"
#include "cli_test_support.h"
#include "stream/silent_frame.h"

// Runs the built brelk, and for the WAV size limit the AudioWriter itself, under conditions
// ordinary files do not bring. Outputs are FIFOs or standard output. Inputs are piped with no
// known length, damaged or tagged. Names are not UTF-8 or are very long. Standard output is full.
// Outputs already exist, are read-only or are links, and signals arrive while a temporary file
// exists. Inputs are made in a TempDir, mostly by WriteCarrier. Each test checks the exit code,
// words in the messages and the folder's names, so stray temporary files also fail it.
extern char** environ;

namespace {

// A WAV image as a program writing into a pipe leaves it: both sizes 0xFFFFFFFF.
Bytes UnknownLengthWav(const fs::path& wav)
{
    // Offset 4 holds the RIFF size, and the four bytes after the "data" tag hold the data size;
    // the image must contain a data chunk.
    Bytes bytes = ReadFileBytes(wav.string());
    for (size_t at : {size_t{4}, std::string(bytes.begin(), bytes.end()).find("data") + 4})
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = 0xFF;
    return bytes;
}

// Opening a FIFO for reading blocks until a writer opens it, and reading goes on until the writer
// closes it, so this runs on its own thread.
Bytes ReadFifo(const fs::path& fifo)
{
    std::ifstream in(fifo, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Hostile, SpecialOutputsAreWrittenAsTheyAre)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    ASSERT_EQ(RunBrelk({"decode", carrier.string(), (dir / "file.wav").string()}).exitCode, 0);
    const Bytes expected = ReadFileBytes((dir / "file.wav").string());

    // A FIFO: its reader gets the whole file and the FIFO stays a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The reader starts before brelk runs, since opening a FIFO for writing waits for a reader.
    Bytes fromFifo;
    std::thread reader([&] { fromFifo = ReadFifo(dir / "fifo"); });
    const RunResult r = RunBrelk({"decode", carrier.string(), (dir / "fifo").string()});
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fromFifo, expected);
    // lstat checks the name itself: brelk must write into the FIFO, not put a regular file in its
    // place.
    struct stat st {};
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Standard output, as "-" and as /dev/stdout; the summary moves to standard error.
    for (const char* name : {"-", "/dev/stdout"}) {
        const RunResult out = RunBrelk({"decode", carrier.string(), name});
        EXPECT_EQ(out.exitCode, 0) << name << ": " << out.err;
        EXPECT_EQ(Bytes(out.out.begin(), out.out.end()), expected) << name;
        EXPECT_TRUE(Contains(out.err, "decode: 95 frames")) << out.err;
    }
    // None of the runs left a temporary file or a file named "-".
    EXPECT_EQ(dir.names(), (std::set<std::string>{"c.wav", "file.wav", "fifo"}));
}

TEST(Hostile, WavPastTheSizeLimitBecomesRf64)
{
    // The real limit is 4 GiB; the writer takes a lower one so that this stays small.
    TempDir dir;
    // 3000 stereo frames of 16-bit samples make 12000 data bytes: above the 10000 limit and below
    // 100000, which each row's rf64 flag rests on. The ramp i * 37 makes neighbouring samples
    // differ, so a misplaced byte shows in the read-back.
    Samples audio(2 * 3000);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>(i * 37);
    struct Case {
        const char* name;
        std::optional<int64_t> expected;  // length known beforehand, or found out at the end
        uint64_t limit;
        bool rf64;
        bool inPlace;  // written through a descriptor (standard output sent to a file, say)
    };
    // Written by name, a file over the limit becomes RF64 whether its length was known or found at
    // the end. Written through a descriptor, a known length still gives RF64 but an unknown one
    // stays RIFF.
    const Case cases[] = {
        {"under.wav", 3000, 100000, false, false},
        {"known.wav", 3000, 10000, true, false},
        {"unknown.wav", std::nullopt, 10000, true, false},
        {"unknown-under.wav", std::nullopt, 100000, false, false},
        {"in-place-known.wav", 3000, 10000, true, true},
        {"in-place-unknown.wav", std::nullopt, 10000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // For the in-place rows the test opens the file itself and passes the /dev/fd path, so
            // the writer works through a descriptor it did not open; that descriptor is closed
            // only after commit.
            const int fd = c.inPlace ? open((dir / c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
            OutputFile file(c.inPlace ? fs::path("/dev/fd/" + std::to_string(fd)) : dir / c.name, Overwrite::Refuse);
            AudioWriter writer(file, 48000, 2, false, c.expected, c.limit);
            writer.write(audio);
            writer.finish();
            file.commit();
            EXPECT_EQ(writer.wroteRf64(), c.rf64);
            if (fd >= 0) close(fd);
        }
        const Bytes bytes = ReadFileBytes((dir / c.name).string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.rf64 ? "RF64" : "RIFF");
        // The size is the header of the form written plus exactly 12000 sample bytes, so neither
        // form adds padding or another chunk.
        EXPECT_EQ(bytes.size(), (c.rf64 ? kRf64HeaderBytes : kWavHeaderBytes) + 4 * 3000);
        EXPECT_EQ(ReadAudio(dir / c.name), audio);
        if (c.inPlace && !c.expected && !c.rf64) {
            // Past the limit and not to be read back: the streaming sizes, "up to the end".
            EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 44), Bytes(4, 0xFF));
        }
    }
}

TEST(Hostile, StreamsOfUnknownLengthGiveOnlyWhatWasRead)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    // Frames count stereo sample frames: half the samples read.
    const size_t frames = ReadAudio(carrier).size() / 2;
    WriteAudio(dir / "c.w64", ReadAudio(carrier), 48000, 2, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    WriteAudio(dir / "c.flac", ReadAudio(carrier), 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Each input reaches brelk only through standard input, where it cannot seek to learn a length
    // first.
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"WAV with unknown sizes", UnknownLengthWav(carrier)},
        {"W64", ReadFileBytes((dir / "c.w64").string())},
        {"FLAC", ReadFileBytes((dir / "c.flac").string())},
    };
    for (const auto& [what, bytes] : inputs) {
        SCOPED_TRACE(what);
        // decode and scan must both stop at the real end of the audio: the source's frame count
        // and all 95 blocks.
        const RunResult decoded = RunBrelkPiped({"decode", "-", (dir / "d.wav").string(), "-y"}, bytes);
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(ReadAudio(dir / "d.wav").size(), 2 * frames);
        const RunResult scanned = RunBrelkPiped({"scan", "-", "--json"}, bytes);
        ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
        const auto json = nlohmann::json::parse(scanned.out);
        EXPECT_EQ(json["sample_frames"], frames);
        EXPECT_EQ(json["blocks"]["valid"], 95);
    }
    // Saved to a file, the streaming sizes are no damage: read to the end without a warning.
    WriteBytes(dir / "streamed.wav", UnknownLengthWav(carrier));
    const RunResult saved = RunBrelk({"scan", (dir / "streamed.wav").string()});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_TRUE(Contains(saved.out, std::to_string(frames) + " sample frames")) << saved.out;
    EXPECT_FALSE(Contains(saved.out + saved.err, "warning")) << saved.out << saved.err;
}

// A save streamed to disk leaves 0 in the data size (and 36 or 0 in the RIFF size) with
// the audio after it: read to the end, with a warning, from a file and a pipe alike.
TEST(Hostile, WavWithAnEmptyDataSizeIsReadToTheEnd)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const size_t frames = ReadAudio(carrier).size() / 2;
    const Bytes whole = ReadFileBytes(carrier.string());
    // dataSize is the offset of the data chunk's size field, just after its tag.
    const size_t dataSize = std::string(whole.begin(), whole.end()).find("data") + 4;
    for (const uint8_t riffSize : {uint8_t{36}, uint8_t{0}}) {
        Bytes bytes = whole;
        // Both size fields are zeroed, then the RIFF size's low byte is set, giving 36 or 0 while
        // the data size stays 0.
        for (size_t i = 0; i < 4; ++i) bytes[4 + i] = bytes[dataSize + i] = 0;
        bytes[4] = riffSize;
        WriteBytes(dir / "streamed.wav", bytes);
        const RunResult fromFile = RunBrelk({"scan", (dir / "streamed.wav").string(), "--json"});
        const RunResult fromPipe = RunBrelkPiped({"scan", "-", "--json"}, bytes);
        // The file and the pipe must agree on frames, blocks and one warning; only the name in the
        // warning differs: the file's display name or "standard input".
        for (const RunResult* r : {&fromFile, &fromPipe}) {
            SCOPED_TRACE(std::string(r == &fromFile ? "file" : "pipe") + ", RIFF size " + std::to_string(riffSize));
            ASSERT_EQ(r->exitCode, 0) << r->err;
            const auto json = nlohmann::json::parse(r->out);
            EXPECT_EQ(json["sample_frames"], frames);
            EXPECT_EQ(json["blocks"]["valid"], 95);
            const std::string name = r == &fromFile ? DisplayName((dir / "streamed.wav").string()) : "standard input";
            ASSERT_EQ(json["warnings"].size(), 1u) << r->out;
            EXPECT_TRUE(Contains(json["warnings"][0].get<std::string>(), name + ": the data chunk declares 0 bytes")) << r->out;
        }
    }
}

TEST(Hostile, NamesThatAreNotUtf8OrHoldControlCharacters)
{
    TempDir dir;
    // The name holds a byte that is not UTF-8 and an escape character among ordinary letters.
    const fs::path odd = WriteCarrier(dir, std::string("c\xFF\x1B[31m.wav"));
    const RunResult json = RunBrelk({"scan", odd.string(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["file"], DisplayName(odd.string()));
    // The JSON carries the display name, in which those bytes are backslash escapes; JSON escaping
    // doubles each backslash.
    EXPECT_TRUE(Contains(json.out, "c\\\\xFF\\\\x1B[31m.wav")) << json.out;
    const RunResult text = RunBrelk({"decode", odd.string(), (dir / "d.wav").string()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The text summary must hold no escape byte at all, only the backslash form.
    EXPECT_FALSE(Contains(text.out, "\x1B")) << text.out;
    EXPECT_TRUE(Contains(text.out, "c\\xFF\\x1B[31m.wav")) << text.out;
}

TEST(Hostile, StandardOutputErrorsAreReported)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", carrier.string()}, {"scan", carrier.string(), "--json"},
          {"decode", carrier.string(), "-"}}) {
        // Standard output goes to /dev/full, where every write fails, so each run must notice and
        // exit 3 naming standard output.
        const RunResult r = RunBrelkPiped(args, {}, "/dev/full");
        EXPECT_EQ(r.exitCode, 3) << args[0] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "standard output")) << r.err;
    }
}

TEST(Hostile, LongestLegalNamesAndLongPaths)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const std::string longest = std::string(251, 'a') + ".wav";  // 255 bytes, the usual limit
    const RunResult r = RunBrelk({"decode", carrier.string(), (dir / longest).string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the input and the 255-byte output remain: no temporary file is left.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"c.wav", longest}));

    // An input more than 1024 bytes deep.
    fs::path deep = dir / "d";
    while (deep.string().size() < 1100) deep /= std::string(200, 'x');
    // The loop above added 200-byte folders until the path passed 1100 bytes, so only the whole
    // path is long, not any single name.
    fs::create_directories(deep);
    fs::copy_file(carrier, deep / "c.wav");
    const RunResult scan = RunBrelk({"scan", (deep / "c.wav").string()});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(Contains(scan.out, "95 valid")) << scan.out;
}

TEST(Hostile, ExistingOutputsFollowTheOverwriteRule)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const std::string old = "old contents\n";
    // reset removes first, so a link at p becomes a plain file holding old instead of being
    // written through.
    const auto reset = [&](const fs::path& p) {
        fs::remove(p);
        std::ofstream(p) << old;
    };
    const auto text = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const fs::path out = dir / "o.wav";
    const auto decode = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"decode", carrier.string(), out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunBrelk(args);
    };

    reset(out);
    // Without -y, and with -n, an existing output is refused with exit 3 and left as it was.
    for (const auto& extra : {std::vector<std::string>{}, {"-n"}}) {
        const RunResult r = decode(extra);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(Contains(r.err, "already exists")) << r.err;
        EXPECT_EQ(text(out), old);
    }
    // -y and -n together are a usage error, exit 2.
    EXPECT_EQ(decode({"-y", "-n"}).exitCode, 2);
    ASSERT_EQ(decode({"-y"}).exitCode, 0);
    EXPECT_NE(text(out), old);

    // Read-only: never replaced, mode kept.
    reset(out);
    // -y must still not replace a read-only file, and its permission bits must come out exactly as
    // set.
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
    const RunResult readOnly = decode({"-y"});
    EXPECT_EQ(readOnly.exitCode, 3);
    EXPECT_TRUE(Contains(readOnly.err, "read-only")) << readOnly.err;
    EXPECT_EQ(text(out), old);
    EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::group_read);
    // Owner permissions come back before the next step reuses the name.
    fs::permissions(out, fs::perms::owner_all);

    // Through a symbolic link: the link stays and leads to the new audio.
    reset(dir / "real.wav");
    fs::remove(out);
    fs::create_symlink(dir / "real.wav", out);
    ASSERT_EQ(decode({"-y"}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(out));
    // The sample count shows that real.wav now holds the decode of the carrier.
    EXPECT_EQ(ReadAudio(dir / "real.wav").size(), ReadAudio(carrier).size());

    // A dangling link: the file it leads to is made, and the link stays a link.
    fs::remove(out);
    fs::remove(dir / "real.wav");
    // The target is relative, so it is found in the link's own folder.
    fs::create_symlink("real.wav", out);
    ASSERT_EQ(decode({}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(ReadAudio(dir / "real.wav").size(), ReadAudio(carrier).size());

    // Another user's file replaced by root keeps its owner, group and mode.
    if (geteuid() == 0) {
        fs::remove(out);
        reset(out);
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(out.c_str(), 0664), 0);
        ASSERT_EQ(decode({"-y"}).exitCode, 0);
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }

    // A hard link: both names still share the file.
    fs::remove(out);
    reset(dir / "real.wav");
    // out and real.wav are one file. A link count of 2 afterwards, with both names reading the
    // same new bytes, shows the new audio went into that file under both names.
    fs::create_hard_link(dir / "real.wav", out);
    ASSERT_EQ(decode({"-y"}).exitCode, 0);
    EXPECT_EQ(fs::hard_link_count(out), 2u);
    EXPECT_EQ(ReadFileBytes(out.string()), ReadFileBytes((dir / "real.wav").string()));
    EXPECT_NE(text(out), old);
    // No temporary file or other name is left in the folder.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"c.wav", "o.wav", "real.wav"}));
}

TEST(Hostile, CommandLineConventions)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const std::string c = carrier.string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inErr;
        std::string inOut;
    };
    // A directory named like a WAV output: the name passes the .wav rule, and only its being a
    // directory is left to refuse.
    fs::create_directory(dir / "folder.wav");
    // Each row gives the arguments, the exit code and text expected on standard error and on
    // standard output; exit 2 marks usage errors. A --fps of 4 still succeeds but warns that the
    // earlier sample frames do not fit, while the malformed 29.9.7 is refused and quoted.
    const std::vector<Case> cases = {
        {{"--version"}, 0, "", "brelk " BRELK_TEST_VERSION},
        {{"decode", c, (dir / "folder.wav").string()}, 2, "folder.wav: is a directory", ""},
        {{"wrap", c, fs::path(c).parent_path().string()}, 2, "is a directory", ""},
        {{"frobnicate"}, 2, "brelk: unknown command 'frobnicate'", ""},
        {{"scan", c, "--jsn"}, 2, "brelk: ", ""},
        {{"decode", c}, 2, "brelk: OUT.wav is required", ""},
        {{"decode", c, ""}, 2, "brelk: ", ""},
        {{"decode", c, (dir / "o.mp3").string()}, 2, "give the output a name ending in .wav", ""},
        {{"extract", c, (dir / "o.wav").string()}, 2, "ending in .aac", ""},
        {{"play", c, (dir / "p.wav").string(), "--fps", "29.97", "-q"}, 0, "", ""},
        {{"play", c, (dir / "q.wav").string(), "--fps", "4"}, 0, "no room for the 4096 earlier sample frames", ""},
        {{"play", c, (dir / "r.wav").string(), "--fps", "29.9.7"}, 2, "--fps 29.9.7", ""},
        {{"decode", c, (dir / "d.wav").string()}, 0, "", "decode: 95 frames"},
    };
    for (const Case& k : cases) {
        const RunResult r = RunBrelk(k.args);
        // A failure is labelled by the command and, when there is one, its output argument.
        const std::string what = k.args[0] + (k.args.size() > 2 ? " " + k.args[2] : "");
        EXPECT_EQ(r.exitCode, k.exitCode) << what << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, k.inErr)) << what << ": " << r.err;
        EXPECT_TRUE(Contains(r.out, k.inOut)) << what << ": " << r.out;
        // A run ending in -q must print nothing on either stream.
        if (k.args.back() == "-q") {
            EXPECT_EQ(r.out + r.err, "") << what;
        }
    }
    // Only the successful runs left files; every refused run left nothing behind.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"c.wav", "folder.wav", "p.wav", "q.wav", "d.wav"}));
    const RunResult help = RunBrelk({"--help"});
    EXPECT_TRUE(Contains(help.out, "Examples:")) << help.out;
    std::istringstream lines(help.out);
    // Every help line must fit in 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Hostile, SignalsRemoveTheTemporaryFile)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    // The stream's sizes say unknown, so brelk cannot learn its end from the header and keeps
    // waiting for more.
    const Bytes stream = UnknownLengthWav(carrier);
    // Each of these signals ends a process by default; each must leave only the input files
    // behind.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        // The input is a FIFO held open, so brelk waits with its temporary file made.
        const fs::path fifo = dir / "in.fifo";
        // mkfifo fails on an existing name, so the previous FIFO is removed first.
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = SpawnBrelk({"decode", fifo.string(), (dir / "o.wav").string()});
        ASSERT_GT(pid, 0);
        // Opening for writing waits until brelk opens the FIFO for reading; the feed then stays
        // open, so brelk sees no end of input.
        std::ofstream feed(fifo, std::ios::binary);
        // Part of the stream is sent and the feed kept open, so brelk can start its output and
        // then block on its next read.
        feed.write(reinterpret_cast<const char*>(stream.data()), 100000);
        feed.flush();
        bool tempSeen = false;
        for (int i = 0; i < 500 && !tempSeen; ++i) {
            // The temporary file is known by its name: a dot, the output name, then ".brelk-". The
            // poll gives up after 500 tries of 10 ms, about 5 s.
            for (const std::string& name : dir.names()) tempSeen |= name.rfind(".o.wav.brelk-", 0) == 0;
            if (!tempSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(tempSeen);
        kill(pid, signal);
        // A bounded wait: a child that outlives its signal fails the test, and is killed.
        int status = 0;
        pid_t ended = 0;
        // Up to 1000 polls of 10 ms: the 10 s the failure message names.
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            ADD_FAILURE() << "brelk did not end on the signal within 10 s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The feed is closed only after the child has ended, so end of input cannot be what
        // stopped it.
        feed.close();
        // brelk must end by the signal itself, not by a normal exit after catching it.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(dir.names(), (std::set<std::string>{"c.wav", "in.fifo"}));
    }
}

TEST(Hostile, WrapTakesTaggedAndCutStreams)
{
    TempDir dir;
    const Bytes stream = ReadFileBytes(DataPath("tones48.aac"));
    // An ID3v2 tag of 30 bytes in all, put before the stream.
    Bytes id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    id3v2.resize(30, 0);
    // An ID3v1 tag is a fixed 128 bytes starting with "TAG", here filled with spaces.
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, ' ');
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes cutFrame(stream.begin(), stream.begin() + 100);  // a header and part of frame 0
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    Bytes junk(300);
    // 300 filler bytes, put in after the first three frames.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7 % 251);
    const Bytes firstFrames = join({frames[0], frames[1], frames[2]});
    // laterFrames is the stream from the fourth frame on, so firstFrames + junk + laterFrames is
    // the whole stream with the filler pushed in after frame 2.
    const Bytes laterFrames(stream.begin() + static_cast<std::ptrdiff_t>(firstFrames.size()), stream.end());
    // An APEv2 tag: a header, one item ("A" = "x") and a footer; the size (43) counts the
    // item and the footer.
    const auto apePart = [](uint8_t flags) {
        Bytes part = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 43, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, flags};
        part.resize(32, 0);
        return part;
    };
    // Header, the 11-byte item and footer: 32 + 11 + 32 = 75 bytes, the size the warning must
    // name.
    const Bytes apeTag = join({apePart(0xA0), {1, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'x'}, apePart(0x80)});
    struct Case {
        const char* name;
        Bytes bytes;
        std::string note;
    };
    const Case cases[] = {
        {"v2.aac", join({id3v2, stream}), "ID3v2 tag"},
        {"v1.aac", join({stream, id3v1}), "ID3v1 tag"},
        {"cut.aac", join({stream, cutFrame}), "is cut off"},
        {"junk.aac", join({firstFrames, junk, laterFrames}),
         ": 300 bytes at byte " + std::to_string(firstFrames.size()) + " are not ADTS frames"},
        {"ape.aac", join({stream, apeTag}), "ends with an APEv2 tag (75 bytes); skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        const RunResult r = RunBrelk({"wrap", (dir / c.name).string(), (dir / "c.wav").string(), "-y"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, c.note)) << r.err;
        // After wrap and extract the bytes must equal the clean stream: each kind of extra byte is
        // dropped, no frame is lost, and the cut frame at the end of cut.aac is not carried
        // through.
        ASSERT_EQ(RunBrelk({"extract", (dir / "c.wav").string(), (dir / "back.aac").string(), "-y"}).exitCode, 0);
        EXPECT_EQ(ReadFileBytes((dir / "back.aac").string()), stream);
    }
}

TEST(Hostile, ExtractFillsMissingBlocksAndWarnsOfStreamChanges)
{
    TempDir dir;
    const auto tones = LoadAdtsFrames("tones48.aac");
    const auto other = LoadAdtsFrames("stereo44.aac");
    // The lost blocks' slots hold silent frames of the stream's configuration.
    Bytes silent(kSilentFrameMaxBytes);
    // The silent frame takes its configuration from frame 0's header; its returned length trims
    // the buffer.
    silent.resize(static_cast<size_t>(WriteSilentFrameLike(tones[0].data(), 7, false, silent.data(), kSilentFrameMaxBytes)));
    // withGap is what extract must give: frames 0 to 9, three silent frames in place of 10 to 12,
    // then the rest.
    std::vector<Bytes> withGap(tones.begin(), tones.begin() + 10);
    withGap.insert(withGap.end(), 3, silent);
    withGap.insert(withGap.end(), tones.begin() + 13, tones.end());
    Samples gapCarrier = WrapFrames(tones, Wide16, 1024, 0, static_cast<int64_t>(tones.size()) * 1024);
    // Samples are interleaved stereo with 1024 frames per block, so block n starts at sample 2 * n
    // * 1024; zeroing blocks 10 to 12 removes their carrier data.
    std::fill(gapCarrier.begin() + 2 * 10 * 1024, gapCarrier.begin() + 2 * 13 * 1024, int16_t{0});  // blocks 10-12 gone
    WriteAudio(dir / "gap.wav", gapCarrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Twenty frames of one stream, then twenty of another at a different rate: one change, which
    // scan must place at sample frame 20 * 1024 with the rate 44100.
    std::vector<Bytes> joined(tones.begin(), tones.begin() + 20);
    joined.insert(joined.end(), other.begin(), other.begin() + 20);
    WriteAudio(dir / "joined.wav", WrapCarrier(joined, Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    const RunResult gap = RunBrelk({"extract", (dir / "gap.wav").string(), (dir / "gap.aac").string()});
    EXPECT_EQ(gap.exitCode, 0) << gap.err;
    EXPECT_TRUE(Contains(gap.err, "3 blocks missing in 1 gap")) << gap.err;
    EXPECT_EQ(ReadFileBytes((dir / "gap.aac").string()), Concatenate(withGap));

    const RunResult change = RunBrelk({"extract", (dir / "joined.wav").string(), (dir / "joined.aac").string()});
    EXPECT_EQ(change.exitCode, 0) << change.err;
    EXPECT_TRUE(Contains(change.err, "the stream changes its rate")) << change.err;
    // The change is warned about, yet both streams' frames are written unchanged and in order.
    EXPECT_EQ(ReadFileBytes((dir / "joined.aac").string()), Concatenate(joined));
    const auto json = nlohmann::json::parse(RunBrelk({"scan", (dir / "joined.wav").string(), "--json"}).out);
    // With a single change, scan's list holds it and is not cut short.
    ASSERT_EQ(json["stream_changes"]["count"], 1);
    ASSERT_EQ(json["stream_changes"]["listed"].size(), 1u);
    EXPECT_EQ(json["stream_changes"]["truncated"], false);
    EXPECT_EQ(json["stream_changes"]["listed"][0]["sample_rate"], 44100);
    EXPECT_EQ(json["stream_changes"]["listed"][0]["at"]["sample_frame"], 20 * 1024);
    EXPECT_EQ(json["schema_version"], 4);
    EXPECT_EQ(json["stream"]["decoded"]["channels"], 2);
}

// A FLAC carrier with one damaged frame: from a file and from a pipe alike, the frame's
// length becomes silence, the blocks after it stay where they were, and one warning
// names the place.
TEST(Hostile, DamagedFlacCarrierReadsAlikeFromAFileAndAPipe)
{
    TempDir dir;
    const auto frames = LoadAdtsFrames("tones48.aac");
    const Samples carrier = ReadAudio(WriteCarrier(dir, "c.wav"));
    WriteAudio(dir / "c.flac", carrier, 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    Bytes bytes = ReadFileBytes((dir / "c.flac").string());
    // Damage the samples of the FLAC frame that holds the middle of the file.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] ^= 0x5A;
    WriteBytes(dir / "damaged.flac", bytes);

    // The same damaged bytes are read once from the path and once from standard input.
    const RunResult fromFile = RunBrelk({"scan", (dir / "damaged.flac").string(), "--json"});
    const RunResult fromPipe = RunBrelkPiped({"scan", "-", "--json"}, bytes);
    std::optional<nlohmann::json> first;
    for (const RunResult* r : {&fromFile, &fromPipe}) {
        SCOPED_TRACE(r == &fromFile ? "file" : "pipe");
        ASSERT_EQ(r->exitCode, 0) << r->err;
        auto json = nlohmann::json::parse(r->out);
        EXPECT_EQ(json["sample_frames"], carrier.size() / 2);
        // The blocks over the damaged frame are lost but most remain: between 81 and 94 of the 95.
        EXPECT_GT(json["blocks"]["valid"], 80);
        EXPECT_LT(json["blocks"]["valid"], 95);
        ASSERT_EQ(json["warnings"].size(), 1u) << r->out;
        const std::string name = r == &fromFile ? DisplayName((dir / "damaged.flac").string()) : "standard input";
        EXPECT_TRUE(Contains(json["warnings"][0].get<std::string>(), name + ": FLAC audio from sample frame ")) << r->out;
        // The file field and the warning's name prefix are removed, so what is left of the two
        // reports must be equal.
        json.erase("file");
        json["warnings"] = json["warnings"][0].get<std::string>().substr(name.size());
        // first holds the file's report, and the pipe's report is compared with it.
        if (first) {
            EXPECT_EQ(json, *first);
        }
        first = json;
    }
    // Extracted from either, the blocks after the damage are the stream's own, in place.
    const RunResult extracted = RunBrelk({"extract", (dir / "damaged.flac").string(), (dir / "file.aac").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    const RunResult piped = RunBrelkPiped({"extract", "-", (dir / "pipe.aac").string()}, bytes);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const Bytes stream = ReadFileBytes((dir / "file.aac").string());
    EXPECT_EQ(ReadFileBytes((dir / "pipe.aac").string()), stream);
    // tail is the stream's last 30 frames, which must end the extracted stream byte for byte.
    const Bytes tail = Concatenate({frames.end() - 30, frames.end()});
    ASSERT_GE(stream.size(), tail.size());
    EXPECT_EQ(Bytes(stream.end() - static_cast<std::ptrdiff_t>(tail.size()), stream.end()), tail);
}
