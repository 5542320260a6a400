// SPDX-License-Identifier: GPL-2.0-or-later
// Outputs whole or not at all, and standard input read as one input: a full disk or a
// signal while a hard-linked file is rewritten, a file that appears during the run,
// outputs that cannot be rewritten (FIFOs, appending), standard input from a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli/io/output_file.h"
#include "cli/platform/errors.h"
#include "cli_test_support.h"

extern char** environ;

namespace {

std::string Text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary files brelk left beside `target` (".NAME.brelk-XXXXXX").
std::vector<fs::path> LeftTemporaryFiles(const fs::path& target)
{
    std::vector<fs::path> found;
    const std::string prefix = "." + target.filename().string() + ".brelk-";
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
}

// A tmpfs of `bytes` mounted on a fresh directory while it lives (root only).
class SmallDisk {
public:
    SmallDisk(const fs::path& where, size_t bytes) : path_(where)
    {
        fs::create_directories(path_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("brelk-test", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
    bool mounted_ = false;
};

}  // namespace

TEST(WholeOutput, HardLinkedTargetKeepsACompleteOutputWhenTheCopyFails)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    ASSERT_EQ(RunBrelk({"decode", carrier.string(), (dir / "expected.wav").string()}).exitCode, 0);
    const Bytes expected = ReadFileBytes((dir / "expected.wav").string());
    // Room for the temporary file, not for a second copy of it in the target.
    SmallDisk disk(dir / "disk", expected.size() * 3 / 2);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    const fs::path target = disk / "o.wav";
    std::ofstream(disk / "real.wav") << "old contents\n";
    fs::create_hard_link(disk / "real.wav", target);

    const RunResult r = RunBrelk({"decode", carrier.string(), target.string(), "-y"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.err, "the complete output is in")) << r.err;
    const std::vector<fs::path> kept = LeftTemporaryFiles(target);
    ASSERT_EQ(kept.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, kept[0].filename().string())) << r.err;
    EXPECT_EQ(ReadFileBytes(kept[0].string()), expected);
}

TEST(WholeOutput, SignalDuringTheInPlaceCopyWaitsForItsEnd)
{
    TempDir dir;
    // About 50 MB of carrier, so that the copy into the target takes a while.
    std::vector<Bytes> frames;
    const std::vector<Bytes> tones = LoadAdtsFrames("tones48.aac");
    for (int i = 0; i < 130; ++i) frames.insert(frames.end(), tones.begin(), tones.end());
    WriteBytes(dir / "long.aac", Concatenate(frames));
    ASSERT_EQ(RunBrelk({"wrap", (dir / "long.aac").string(), (dir / "expected.wav").string(), "-q"}).exitCode, 0);
    const auto expectedSize = static_cast<off_t>(fs::file_size(dir / "expected.wav"));
    const std::string old = "old contents\n";

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path target = dir / "o.wav";
        fs::remove(target);
        fs::remove(dir / "real.wav");
        std::ofstream(dir / "real.wav") << old;
        fs::create_hard_link(dir / "real.wav", target);
        const pid_t pid = SpawnBrelk({"wrap", (dir / "long.aac").string(), target.string(), "-y", "-q"});
        ASSERT_GT(pid, 0);
        // The copy has begun once the target is no longer the old file.
        struct stat st {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (stat(target.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(old.size()) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        kill(pid, signal);
        const off_t sizeAtSignal = st.st_size;
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_LT(sizeAtSignal, expectedSize) << "the copy ended before the signal was sent";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        // Cut in the middle, neither the old file nor the new would be left.
        EXPECT_EQ(ReadFileBytes(target.string()), ReadFileBytes((dir / "expected.wav").string()));
        EXPECT_EQ(fs::hard_link_count(target), 2u);
        EXPECT_TRUE(LeftTemporaryFiles(target).empty());
    }
}

TEST(WholeOutput, AFileThatAppearsDuringTheRunIsReplacedOnlyUnderReplace)
{
    TempDir dir;
    const std::vector<uint8_t> audio = {'n', 'e', 'w'};
    for (const Overwrite rule : {Overwrite::Refuse, Overwrite::Replace}) {
        SCOPED_TRACE(rule == Overwrite::Refuse ? "refuse" : "replace");
        const fs::path target = dir / "o.wav";
        fs::remove(target);
        for (const fs::path& left : LeftTemporaryFiles(target)) fs::remove(left);
        OutputFile file(target, rule);
        file.write(audio);
        std::ofstream(target) << "another run's output";  // written meanwhile
        if (rule == Overwrite::Refuse) {
            try {
                file.commit();
                ADD_FAILURE() << "commit replaced a file that appeared during the run";
            } catch (const OutputError& e) {
                EXPECT_TRUE(Contains(e.what(), "appeared while brelk was writing it")) << e.what();
                const std::vector<fs::path> kept = LeftTemporaryFiles(target);
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_TRUE(Contains(e.what(), kept[0].filename().string())) << e.what();
                EXPECT_EQ(Text(kept[0]), "new");
            }
            EXPECT_EQ(Text(target), "another run's output");
        } else {
            file.commit();
            EXPECT_EQ(Text(target), "new");
        }
    }
}

TEST(WholeOutput, StandardInputIsOneInputFromAPipeOrAFile)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const Bytes bytes = ReadFileBytes(carrier.string());
    struct Case {
        std::vector<std::string> args;
        std::string output;  // compared between the two runs; empty: standard output
    };
    const std::vector<Case> cases = {
        {{"decode", "-", "OUT", "-y"}, "d.wav"},
        {{"scan", "-", "--json"}, ""},
        {{"extract", "-", "OUT", "-y"}, "e.aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "OUT") a = (dir / c.output).string();
        const RunResult piped = RunBrelkPiped(args, bytes);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        const Bytes fromPipe = c.output.empty() ? Bytes() : ReadFileBytes((dir / c.output).string());
        const RunResult redirected = RunBrelkRedirected(args, {carrier.string(), "", false});
        ASSERT_EQ(redirected.exitCode, 0) << redirected.err;
        EXPECT_EQ(redirected.out, piped.out);
        if (!c.output.empty()) {
            EXPECT_EQ(ReadFileBytes((dir / c.output).string()), fromPipe);
        }
    }
}

TEST(WholeOutput, OutputsThatCannotBeRewrittenGetAValidFileOrARefusal)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav");
    const size_t samples = ReadAudio(carrier).size();

    // Appended to: every write lands at the end, so the header is written once, right.
    for (const std::string& before : {std::string(), std::string("x")}) {
        const fs::path appended = dir / "app.wav";
        fs::remove(appended);
        if (!before.empty()) std::ofstream(appended) << before;
        const RunResult r = RunBrelkRedirected({"decode", carrier.string(), "-"}, {"", appended.string(), true});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Bytes bytes = ReadFileBytes(appended.string());
        ASSERT_GT(bytes.size(), before.size() + 44);
        if (before.empty()) {
            EXPECT_EQ(ReadAudio(appended).size(), samples);
        } else {
            // The file's own start is not the output's: it is left as it was.
            EXPECT_EQ(bytes[0], 'x');
            EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 5), "RIFF");
        }
    }

    // Containers finished by going back to their header: refused before any audio is made.
    for (const std::string name : {"o.flac", "o.w64", "o.rf64"}) {
        SCOPED_TRACE(name);
        const fs::path fifo = dir / name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Bytes received;
        std::thread reader([&] { received = ReadFileBytes(fifo.string()); });
        const RunResult r = RunBrelk({"decode", carrier.string(), fifo.string()});
        reader.join();
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(Contains(r.err, "cannot do; write WAV here")) << r.err;
        EXPECT_TRUE(received.empty());
    }
}

TEST(WholeOutput, WrapOfRawAdtsStatesItsLengthBeforeTheAudio)
{
    // Raw ADTS from a file: the length is known before the first frame is laid, so an
    // output written once (a FIFO here) carries exact sizes; past 4 GiB the same length
    // makes it RF64 from the first byte.
    TempDir dir;
    WriteBytes(dir / "t.aac", Concatenate(LoadAdtsFrames("tones48.aac")));
    const fs::path fifo = dir / "o.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = ReadFileBytes(fifo.string()); });
    const RunResult r = RunBrelk({"wrap", (dir / "t.aac").string(), fifo.string(), "-q"});
    reader.join();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GT(received.size(), 44u);
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(received[at] | received[at + 1] << 8 | received[at + 2] << 16 | received[at + 3] << 24);
    };
    EXPECT_EQ(std::string(received.begin() + 36, received.begin() + 40), "data");
    EXPECT_EQ(le32(40), received.size() - 44);
    EXPECT_EQ(le32(4), received.size() - 8);
}
