// SPDX-License-Identifier: GPL-2.0-or-later
// The tool as its users wait for it, every command a process of its own: `brelk decode`
// against the faad command-line decoder and against ffmpeg's AAC decoder on the same
// stream (they read its ADTS, brelk its carrier), and `brelk play` through a two-hour
// carrier. Wall and CPU time (user + system) of each process, the ways taking turns (no
// peak memory: a spawned child's ru_maxrss starts from this process's own).
// The streams are made at the first run into BRELK_BENCH_DATA and kept there (about
// 1.5 GB): ffmpeg encodes ten minutes, two hours repeat them, `brelk wrap` carries both.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDecodePasses = 5;
constexpr int kPlayPasses = 3;
constexpr int kStreamSeconds = 600;
constexpr int kTwoHourRepeats = 7200 / kStreamSeconds;
constexpr const char* kPlayFps = "30000/1001";

struct ChildRun {
    std::string failure;  // empty when the child started and exited 0
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs argv (argv[0] looked up on PATH) with standard input and output on /dev/null and
// standard error into errPath.
ChildRun RunChild(const std::vector<std::string>& argv, const fs::path& errPath)
{
    ChildRun run;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.failure = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            run.failure = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
            return run;
        }
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ostringstream what;
        what << argv[0] << " failed (" << (WIFEXITED(status) ? "exit " : "signal ")
             << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)) << "; its messages: " << errPath.string()
             << ")";
        run.failure = what.str();
    }
    return run;
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

struct ToolStreams {
    fs::path tenMinutesAdts;
    fs::path tenMinutesCarrier;
    fs::path twoHoursCarrier;
    std::string failure;
};

// Makes `target` with `make(partPath)` unless it exists; the part is renamed only once
// complete, so an interrupted first run leaves nothing that looks finished.
std::string MakeOnce(const fs::path& target, const std::function<std::string(const fs::path&)>& make)
{
    if (fs::exists(target)) return {};
    const fs::path part = target.parent_path() / (".part-" + target.filename().string());
    const std::string failure = make(part);
    std::error_code error;
    if (failure.empty()) fs::rename(part, target, error);
    if (failure.empty() && error) return "cannot rename " + part.string() + ": " + error.message();
    if (!failure.empty()) fs::remove(part, error);
    return failure;
}

std::string Wrap(const fs::path& adts, const fs::path& carrier, const fs::path& log)
{
    return RunChild({BRELK_CLI_PATH, "wrap", "-q", "-y", adts.string(), carrier.string()}, log).failure;
}

const ToolStreams& Streams()
{
    static const ToolStreams streams = [] {
        ToolStreams s;
        const fs::path dir = BRELK_BENCH_DATA;
        std::error_code error;
        fs::create_directories(dir, error);
        if (error) {
            s.failure = "cannot create " + dir.string() + ": " + error.message();
            return s;
        }
        s.tenMinutesAdts = dir / "ten-minutes.aac";
        s.tenMinutesCarrier = dir / "ten-minutes.wav";
        s.twoHoursCarrier = dir / "two-hours.wav";
        const fs::path twoHoursAdts = dir / "two-hours.aac";
        const fs::path log = dir / "making.log";
        s.failure = MakeOnce(s.tenMinutesAdts, [&](const fs::path& part) -> std::string {
            if (!OnPath("ffmpeg")) return "ffmpeg (Debian package ffmpeg) is needed to make " + s.tenMinutesAdts.string();
            // Music-like and busy enough for 192 kb/s: gliding tones, tremolo and noise.
            const std::string source =
                "aevalsrc=0.25*sin(2*PI*(220+110*sin(2*PI*t/7))*t)+0.1*sin(2*PI*660*t)*sin(2*PI*t/3)+"
                "0.05*(random(0)-0.5)|0.25*sin(2*PI*(330+90*sin(2*PI*t/5))*t)+0.1*sin(2*PI*880*t)*cos(2*PI*t/4)+"
                "0.05*(random(1)-0.5):s=48000:d=" +
                std::to_string(kStreamSeconds);
            return RunChild({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             source, "-c:a", "aac", "-b:a", "192k", "-f", "adts", part.string()},
                            log)
                .failure;
        });
        if (s.failure.empty())
            s.failure = MakeOnce(twoHoursAdts, [&](const fs::path& part) -> std::string {
                std::ifstream in(s.tenMinutesAdts, std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                const std::string stream = bytes.str();
                std::ofstream out(part, std::ios::binary);
                for (int i = 0; i < kTwoHourRepeats && out; ++i)
                    out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
                out.close();
                return in && !stream.empty() && out ? std::string() : "cannot write " + part.string();
            });
        if (s.failure.empty())
            s.failure = MakeOnce(s.tenMinutesCarrier,
                                 [&](const fs::path& part) { return Wrap(s.tenMinutesAdts, part, log); });
        if (s.failure.empty())
            s.failure =
                MakeOnce(s.twoHoursCarrier, [&](const fs::path& part) { return Wrap(twoHoursAdts, part, log); });
        return s;
    }();
    return streams;
}

struct ToolWay {
    std::string name;
    std::vector<std::string> argv;
};

std::vector<std::string> Names(const std::vector<ToolWay>& ways)
{
    std::vector<std::string> names;
    for (const ToolWay& way : ways) names.push_back(way.name);
    return names;
}

// Each way's wall-clock and CPU times, pass by pass.
struct ToolTimes {
    SideBySide wall;
    SideBySide cpu;
    explicit ToolTimes(const std::vector<ToolWay>& ways) : wall(Names(ways)), cpu(Names(ways)) {}
};

// Runs the ways in turn, once each per pass, and records their times under `name`; false
// when a run failed (the benchmark is then skipped with its reason).
bool RunPasses(benchmark::State& state, const std::string& name, const std::vector<ToolWay>& ways, ToolTimes& times)
{
    std::vector<ChildRun> last(ways.size());
    const fs::path log = fs::path(BRELK_BENCH_DATA) / "last-run.log";
    for (auto _ : state) {
        std::string failure;
        times.wall.PassMeasured(1, [&](size_t way, size_t) {
            last[way] = RunChild(ways[way].argv, log);
            if (!last[way].failure.empty()) failure = last[way].failure;
            return last[way].wallSeconds;
        });
        times.cpu.PassMeasured(1, [&](size_t way, size_t) { return last[way].cpuSeconds; });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return false;
        }
    }
    RecordTimes(name + "/wall", times.wall, 1);
    RecordTimes(name + "/cpu", times.cpu, 1);
    return true;
}

ToolWay BrelkDecode(const fs::path& carrier)
{
    return {"brelk_decode", {BRELK_CLI_PATH, "decode", "-q", carrier.string(), "-"}};
}

// `brelk decode` of the ten-minute carrier against `other` decoding its ADTS to WAV on
// standard output, as brelk does.
void RegisterDecodeAgainst(const std::string& other, const std::string& package, const std::string& goal)
{
    const std::string name = "Tool/decode_10min_vs_" + other;
    benchmark::RegisterBenchmark(name.c_str(), [name, other, package, goal](benchmark::State& state) {
        if (!OnPath(other)) {
            state.SkipWithError((other + " is not installed (Debian package " + package + "): skipped").c_str());
            return;
        }
        const ToolStreams& streams = Streams();
        if (!streams.failure.empty()) {
            state.SkipWithError(streams.failure.c_str());
            return;
        }
        const std::string adts = streams.tenMinutesAdts.string();
        const ToolWay otherWay =
            other == "faad" ? ToolWay{"faad", {"faad", "-q", "-w", adts}}
                            : ToolWay{"ffmpeg", {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", adts,
                                                 "-f", "wav", "-"}};
        const std::vector<ToolWay> ways = {BrelkDecode(streams.tenMinutesCarrier), otherWay};
        ToolTimes times(ways);
        if (!RunPasses(state, name, ways, times)) return;
        const std::string label = "tool: brelk decode / " + other + ", 10 min 48 kHz 192 kb/s stereo, ";
        RecordRatio(label + "wall", times.wall, "brelk_decode", other, 1, goal);
        RecordRatio(label + "CPU", times.cpu, "brelk_decode", other, 1, goal);
    })->Iterations(kDecodePasses)->Unit(benchmark::kSecond);
}

// `brelk play` through the two-hour carrier at 29.97 fps, beside `brelk decode` of it.
void RegisterPlay()
{
    const std::string name = "Tool/play_2h";
    benchmark::RegisterBenchmark(name.c_str(), [name](benchmark::State& state) {
        const ToolStreams& streams = Streams();
        if (!streams.failure.empty()) {
            state.SkipWithError(streams.failure.c_str());
            return;
        }
        const std::string carrier = streams.twoHoursCarrier.string();
        const std::vector<ToolWay> ways = {
            {"brelk_play", {BRELK_CLI_PATH, "play", "-q", carrier, "-", "--fps", kPlayFps}},
            BrelkDecode(streams.twoHoursCarrier)};
        ToolTimes times(ways);
        if (!RunPasses(state, name, ways, times)) return;
        RecordRatio("tool: brelk play / brelk decode, 2 h carrier, 29.97 fps, wall", times.wall, "brelk_play",
                    "brelk_decode", 1, "(none set)");
        const double playSeconds = times.wall.MedianSeconds(times.wall.Find("brelk_play"));
        RecordFigure("brelk play, 2 h carrier at 29.97 fps: wall seconds", playSeconds);
        RecordFigure("brelk play, 2 h carrier at 29.97 fps: times real time", 7200.0 / playSeconds);
    })->Iterations(kPlayPasses)->Unit(benchmark::kSecond);
}

}  // namespace

void RegisterToolBenchmarks()
{
    if (*BRELK_CLI_PATH == '\0') return;  // a build without the tool
    RegisterDecodeAgainst("faad", "faad", "<= 1.10");
    RegisterDecodeAgainst("ffmpeg", "ffmpeg", "(none set)");
    RegisterPlay();
}
