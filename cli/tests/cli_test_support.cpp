// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include "stream/block_writer.h"

// The child gets the test process's own environment through this.
extern char** environ;

TempDir::TempDir()
{
    // The process id keeps concurrent test processes apart and the atomic counter keeps
    // directories made in one process apart, e.g. brelk-cli-test-4242-0, then -1.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("brelk-cli-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Anything left at this path by an earlier process with the same id is cleared first, so each
    // directory starts empty.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when the removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::set<std::string> TempDir::names() const
{
    std::set<std::string> names;
    // Only the directory's own entries are listed, by file name; the contents of subdirectories
    // are not.
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
}

void WriteAudio(const fs::path& path, const Samples& samples, int32_t rate, int32_t channels, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // `samples` is interleaved, so the frame count is its size divided by the channels, e.g. 96000
    // values in 2 channels give 48000 frames.
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

Samples ReadAudio(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
    // The result holds frames times channels values, interleaved; the channel count itself is not
    // returned.
    Samples samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

Samples WrapCarrier(const std::vector<Bytes>& frames, CarrierMode mode)
{
    // Each frame gets a 1024-sample-frame slot from sample frame 0, so 10 frames make a carrier
    // 10240 sample frames long.
    return WrapFrames(frames, mode, 1024, 0, static_cast<int64_t>(frames.size()) * 1024);
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Concatenate(const std::vector<Bytes>& frames)
{
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

namespace {

// Runs brelk with the file actions given, closes the child's end of the feed
// (`childEnd`), writes `input` into `feed` (when open), and waits for it.
RunResult SpawnAndWait(const std::vector<std::string>& args, posix_spawn_file_actions_t& actions, int childEnd,
                       int feed, const Bytes& input, const fs::path& out, const fs::path& err, bool captureOut)
{
    std::vector<std::string> argStrings{BRELK_CLI_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argv pointers point into `argStrings`, which must outlive the spawn call.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, BRELK_CLI_PATH, &actions, nullptr, argv.data(), environ);
    // The file actions are destroyed here whether the spawn worked or not, so callers never clean
    // them up.
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the pipe's read end, so once brelk exits no reader is left and
    // a write fails instead of blocking on a full pipe.
    if (childEnd >= 0) close(childEnd);
    if (spawned != 0) {
        if (feed >= 0) close(feed);
        throw std::runtime_error("cannot run " BRELK_CLI_PATH);
    }
    if (feed >= 0) {
        // brelk may stop reading early; a closed pipe is no failure of the test.
        const auto oldPipe = signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(feed, input.data() + done, input.size() - done);
            // An error or a zero-byte write stops the feeding; the rest of `input` is dropped.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing the last write end gives brelk end of input.
        close(feed);
        signal(SIGPIPE, oldPipe);
    }
    int status = 0;
    // Feeding finishes before the wait, so a large input is drained by brelk while it runs.
    waitpid(pid, &status, 0);
    // A crash shows as a code no command uses.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // When standard output went to a caller's file, `out` stays empty and that file is left for
    // the caller to read.
    return {code, captureOut ? Slurp(out) : std::string(), Slurp(err)};
}

}  // namespace

// An empty input through the pipe gives brelk an immediate end of input on its standard input.
RunResult RunBrelk(const std::vector<std::string>& args) { return RunBrelkPiped(args, {}, ""); }

RunResult RunBrelkPiped(const std::vector<std::string>& args, const Bytes& input, const std::string& stdoutPath)
{
    // The capture files live in a directory removed on return, after SpawnAndWait has read them.
    TempDir io;
    const fs::path out = stdoutPath.empty() ? io / "stdout" : fs::path(stdoutPath), err = io / "stderr";
    int feed[2];
    if (pipe(feed) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    // The child closes its copy of the write end, or it would hold the pipe open and never see end
    // of input.
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return SpawnAndWait(args, actions, feed[0], feed[1], input, out, err, stdoutPath.empty());
}

RunResult RunBrelkRedirected(const std::vector<std::string>& args, const Redirection& streams)
{
    TempDir io;
    const fs::path out = streams.stdoutFile.empty() ? io / "stdout" : fs::path(streams.stdoutFile), err = io / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input falls back to /dev/null, so brelk reads an immediate end of input rather than
    // the test's own standard input.
    posix_spawn_file_actions_addopen(&actions, 0, streams.stdinFile.empty() ? "/dev/null" : streams.stdinFile.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | (streams.appendStdout ? O_APPEND : O_TRUNC), 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // No pipe is made, so both pipe ends are passed as -1 and nothing is fed.
    return SpawnAndWait(args, actions, -1, -1, {}, out, err, streams.stdoutFile.empty());
}

std::string CliDataPath(const std::string& name) { return std::string(BRELK_CLI_TEST_DATA) + "/" + name; }

fs::path WriteCarrier(const TempDir& dir, const std::string& name, const std::string& fixture)
{
    const fs::path path = dir / name;
    // The carrier is always a 16-bit 48000 Hz stereo WAV, whatever the fixture's own sample rate.
    WriteAudio(path, WrapCarrier(LoadAdtsFrames(fixture), Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return path;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

pid_t SpawnBrelk(std::vector<std::string> args)
{
    // `args` is taken by value so the binary path can be put in front as argv[0].
    args.insert(args.begin(), BRELK_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    // Every signal is reset to its default action and the mask is emptied in the child, so
    // dispositions and blocked signals of the test run do not reach brelk.
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // No file actions are passed, so brelk shares the test's standard streams.
    const int spawned = posix_spawn(&pid, BRELK_CLI_PATH, nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // The caller must reap the child itself; nothing here waits for it.
    return spawned == 0 ? pid : -1;
}
