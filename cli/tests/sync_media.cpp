// SPDX-License-Identifier: GPL-2.0-or-later
#include "sync_media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/io/audio_reader.h"
#include "cli/carrier/block_stream.h"

// Passed to posix_spawnp so every child runs with this process's environment.
extern char** environ;

namespace sync_media {

namespace {

// Length of the made-up source; the last event, at 4.46 s, lies inside it.
constexpr double kSourceSeconds = 5.2;
// A click is a 2500 Hz cosine decaying with a 0.5 ms time constant over 4 ms: 192 samples at 48
// kHz and 176 at 44.1 kHz (truncated). By its end the envelope is 20000 * e^-8, about 7.
constexpr int16_t kClickAmplitude = 20000;
constexpr double kClickSeconds = 0.004;
constexpr double kClickDecaySeconds = 0.0005;
constexpr double kClickHertz = 2500;
// Quiet noise under the clicks (about -40 dBFS), so that the AAC frames, and the blocks
// that carry them, have the size of ordinary sound's and cuts can fall inside blocks.
constexpr int32_t kNoiseAmplitude = 300;
// A click is found where the first channel first passes this; its onset is then the
// first sample reaching half its peak. AAC keeps a click's peak within a few dB.
constexpr int32_t kClickDetect = 6000;
// Cross-correlation window around a click: its 4 ms and some lead-in.
constexpr int64_t kShiftWindowLead = 64;
// The correlation window runs from 64 samples before a click to 256 after it, 320 samples in all,
// and ClickOnsets also takes its peak over the first 256.
constexpr int64_t kShiftWindowLength = 256;
// ClickShift tries the 49 lags within 24 samples of its coarse estimate.
constexpr int64_t kShiftSearch = 24;
// How far past the wanted place a cut's start or end is moved to fall inside a block
// (blocks of ordinary sound cover about a tenth of the timeline).
constexpr int64_t kCutSearchFrames = 12;

// Joins the arguments with single spaces and no quoting; the result is used only in error
// messages.
std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

// Reads the whole file in binary, so the bytes come back unchanged.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary file for a child's standard error, removed with the object.
struct ErrorFile {
    fs::path path;
    ErrorFile()
    {
        static int counter = 0;
        path = fs::temp_directory_path() / ("brelk-sync-err-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    }
    // Takes an error_code so the destructor does not throw when the child never created the file.
    ~ErrorFile()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// stdin comes from stdinFd, or from /dev/null when none is given. stdout goes to stdoutFd, else to
// stdoutPath (truncated), else to /dev/null. stderr is appended to errPath. closeFd is closed in
// the child so it does not hold the pipe end that it does not use.
pid_t Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, const fs::path& stdoutPath,
            const fs::path& errPath, int closeFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        const std::string out = stdoutPath.empty() ? std::string("/dev/null") : stdoutPath.string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Opened with O_APPEND, so two children in RunPiped can write to one error file without
    // overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
    // The copies give non-const char pointers for posix_spawnp and stay alive until the call
    // returns.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH for argv[0], so bare names such as "ffmpeg" work.
    const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only a failure to start throws; a program that starts and then fails shows up in Wait's exit
    // code.
    if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Drops trailing carriage returns and commas and skips empty lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ',')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// ffprobe's answer as lines.
std::vector<std::string> Probe(const std::vector<std::string>& args, const fs::path& file)
{
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    ErrorFile out;
    MustRun(argv, out.path);
    return SplitLines(Slurp(out.path));
}

// The times of the first video and first audio stream's frames or packets, in the order
// ffprobe gives them, and the audio's sample rate.
struct Streams {
    int32_t rate = 0;
    std::vector<double> video, audio;
};

// Lines in compact format look like "section|key=value|…". With "frame", ffprobe decodes and the
// best-effort timestamp is read; with "packet", it only demuxes and the pts is read.
Streams ProbeStreams(const fs::path& file, const std::string& section, const std::vector<std::string>& extra)
{
    const std::string time = section == "frame" ? "best_effort_timestamp_time" : "pts_time";
    std::vector<std::string> args{"-show_entries", "stream=index,codec_type,sample_rate:" + section + "=stream_index," + time,
                                  "-of", "compact"};
    args.insert(args.end(), extra.begin(), extra.end());
    Streams streams;
    std::string videoIndex, audioIndex;
    std::vector<std::pair<std::string, double>> times;  // ffprobe lists the streams last
    for (const std::string& line : Probe(args, file)) {
        std::map<std::string, std::string> fields;
        std::istringstream in(line);
        std::string kind, field;
        std::getline(in, kind, '|');
        while (std::getline(in, field, '|')) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) fields.emplace(field.substr(0, eq), field.substr(eq + 1));
        }
        // Only the first video and the first audio stream are kept; later ones are ignored.
        if (kind == "stream") {
            if (fields["codec_type"] == "video" && videoIndex.empty()) videoIndex = fields["index"];
            if (fields["codec_type"] == "audio" && audioIndex.empty()) {
                audioIndex = fields["index"];
                // std::stoi throws if the audio stream has no sample_rate field.
                streams.rate = std::stoi(fields["sample_rate"]);
            }
        } else if (kind == section && fields.count(time) != 0 && fields[time] != "N/A") {
            times.emplace_back(fields["stream_index"], std::stod(fields[time]));
        }
    }
    // The times keep ffprobe's order; packet times are not sorted.
    for (const auto& [index, seconds] : times) {
        if (index == videoIndex) streams.video.push_back(seconds);
        if (index == audioIndex) streams.audio.push_back(seconds);
    }
    return streams;
}

// Reinterprets the file's bytes as host-order 16-bit values; an odd trailing byte is dropped.
std::vector<int16_t> ReadS16(const fs::path& path)
{
    const std::string bytes = Slurp(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// Writes host-order 16-bit values; a failed write throws instead of leaving a short file
// unnoticed.
void WriteS16(const fs::path& path, const std::vector<int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Fixed notation with nine decimals keeps ffmpeg arguments out of exponent form: -1088 / 48000
// gives "-0.022666667".
std::string Decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", value);
    return text;
}

// The white frames: `drawbox` enabled on the flash frames only.
std::string FlashFilter(const FrameRate& fps)
{
    std::string enable;
    for (int64_t f : FlashFrames(fps)) enable += (enable.empty() ? "" : "+") + ("eq(n\\," + std::to_string(f) + ")");
    return "color=black:s=160x90:r=" + fps.text() + ":d=" + Decimal(kSourceSeconds) +
           ",format=yuv420p,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + enable + "'";
}

// The audio given to the encoder: quiet noise with each click starting at its flash frame.
std::vector<int16_t> SourceAudio(const SourceRecipe& recipe)
{
    const int64_t videoSampleFrames = FrameStartSample(SourceFrames(recipe.fps), recipe.fps, recipe.rate);
    const int64_t length = videoSampleFrames - recipe.audioStartSampleFrames;
    std::vector<int16_t> audio(static_cast<size_t>(2 * length), 0);
    // A fixed-seed linear congruential generator, so every run builds the same source.
    uint32_t noise = 12345;
    for (int16_t& s : audio) {
        noise = noise * 1664525u + 1013904223u;
        // The top 16 bits, 0 to 65535, are taken modulo 601 and shifted down by 300, which keeps
        // the noise within ±300.
        s = static_cast<int16_t>(static_cast<int32_t>(noise >> 16) % (2 * kNoiseAmplitude + 1) - kNoiseAmplitude);
    }
    const auto clickLength = static_cast<int64_t>(kClickSeconds * recipe.rate);
    for (int64_t frame : FlashFrames(recipe.fps)) {
        // Converts from the video timeline to an index into the audio buffer. At 30000/1001 fps
        // and 48 kHz, flash 25 starts at 40040; with an offset of -21936 it lands at index 61976.
        const int64_t start = FrameStartSample(frame, recipe.fps, recipe.rate) - recipe.audioStartSampleFrames;
        for (int64_t i = 0; i < clickLength; ++i) {
            const double t = static_cast<double>(i) / recipe.rate;
            const auto v = static_cast<int16_t>(kClickAmplitude * std::exp(-t / kClickDecaySeconds) *
                                                std::cos(2 * M_PI * kClickHertz * t));
            // The left channel gets the full click and the right half of it, replacing the noise
            // under the click.
            audio[static_cast<size_t>(2 * (start + i))] = v;
            audio[static_cast<size_t>(2 * (start + i) + 1)] = static_cast<int16_t>(v / 2);
        }
    }
    return audio;
}

// Each click's onset in the first channel, in samples from its start.
std::vector<double> ClickOnsets(const std::vector<int16_t>& left)
{
    std::vector<double> onsets;
    const auto n = static_cast<int64_t>(left.size());
    for (int64_t i = 0; i < n; ++i) {
        if (std::abs(static_cast<int32_t>(left[static_cast<size_t>(i)])) < kClickDetect) continue;
        int32_t peak = 0;
        for (int64_t j = i; j < std::min(n, i + kShiftWindowLength); ++j)
            peak = std::max(peak, std::abs(static_cast<int32_t>(left[static_cast<size_t>(j)])));
        int64_t onset = std::max<int64_t>(0, i - kShiftWindowLead);
        while (2 * std::abs(static_cast<int32_t>(left[static_cast<size_t>(onset)])) < peak) ++onset;
        onsets.push_back(static_cast<double>(onset));
        i += kShiftWindowLength * 8;  // clicks lie a second apart; their tails stay below the mark
    }
    return onsets;
}

}  // namespace

// Each entry gives a name, a container extension, a frame rate, a sample rate and the audio's
// start in sample frames relative to the video.
std::vector<SourceRecipe> StandardSources()
{
    const FrameRate ntsc{30000, 1001}, sixty{60, 1};
    return {
        {"mp4_2997_48k", "mp4", ntsc, 48000, 0},
        {"mp4_60_44k", "mp4", sixty, 44100, 0},
        {"mp4_delay2112_2997_48k", "mp4", ntsc, 48000, -1088},
        {"ts_audio_early_2997_48k", "ts", ntsc, 48000, -21936},  // 0.457 s before the video
        {"ts_audio_late_60_44k", "ts", sixty, 44100, 5424},      // 0.123 s after it
        {"mkv_2997_48k", "mkv", ntsc, 48000, 0},
        {"mkv_60_44k", "mkv", sixty, 44100, 0},
    };
}

// A function-local static shared by FlashFrames, so flashes and clicks always use the same times.
const std::vector<double>& EventSeconds()
{
    static const std::vector<double> seconds{0.83, 1.91, 3.07, 4.46};
    return seconds;
}

// Rounds to the nearest frame: at 60 fps the frames are 50, 115, 184 and 268.
std::vector<int64_t> FlashFrames(const FrameRate& fps)
{
    std::vector<int64_t> frames;
    for (double s : EventSeconds())
        frames.push_back(std::llround(s * static_cast<double>(fps.num) / static_cast<double>(fps.den)));
    return frames;
}

// Rounded up, so the video covers all 5.2 s: 156 frames at 30000/1001 fps and 312 at 60 fps.
int64_t SourceFrames(const FrameRate& fps)
{
    return static_cast<int64_t>(std::ceil(kSourceSeconds * static_cast<double>(fps.num) / static_cast<double>(fps.den)));
}

// The child reads /dev/null; its stdout goes to stdoutPath, or is discarded when none is given;
// stderr is handed back through `err` when that is non-null.
int Run(const std::vector<std::string>& argv, std::string* err, const fs::path& stdoutPath)
{
    ErrorFile errFile;
    const int code = Wait(Spawn(argv, -1, -1, stdoutPath, errFile.path, -1));
    if (err != nullptr) *err = Slurp(errFile.path);
    return code;
}

// Any nonzero exit throws, with the command line and the child's stderr in the message.
void MustRun(const std::vector<std::string>& argv, const fs::path& stdoutPath)
{
    std::string err;
    const int code = Run(argv, &err, stdoutPath);
    if (code != 0) throw std::runtime_error(CommandLine(argv) + " (exit " + std::to_string(code) + "): " + err);
}

// The producer's stdout feeds the consumer's stdin. Each child closes the end it does not use, and
// the parent closes both ends before waiting; otherwise the consumer would never see end of input.
// A failed producer throws even when the consumer succeeded; the consumer's exit code is returned.
int RunPiped(const std::vector<std::string>& producer, const std::vector<std::string>& consumer, std::string* err)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    ErrorFile errFile;
    const pid_t a = Spawn(producer, -1, fds[1], {}, errFile.path, fds[0]);
    const pid_t b = Spawn(consumer, fds[0], -1, {}, errFile.path, fds[1]);
    close(fds[0]);
    close(fds[1]);
    const int producerCode = Wait(a);
    const int consumerCode = Wait(b);
    if (err != nullptr) *err = Slurp(errFile.path);
    if (producerCode != 0)
        throw std::runtime_error(CommandLine(producer) + " (exit " + std::to_string(producerCode) + "): " + Slurp(errFile.path));
    return consumerCode;
}

// Spawn throws when a program cannot be started, so a missing ffmpeg or ffprobe reads as
// unavailable instead of failing the caller.
bool FfmpegAvailable()
{
    std::string err;
    try {
        return Run({"ffmpeg", "-version"}, &err) == 0 && Run({"ffprobe", "-version"}, &err) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The raw PCM goes to a temporary file that ffmpeg reads back. An "m4a" recipe gets audio only;
// "ts" gets MPEG-2 video and any other container H.264. The audio is AAC at 160 kb/s with PNS off.
fs::path MakeSource(const SourceRecipe& recipe, const fs::path& dir)
{
    const fs::path raw = dir / (recipe.name + ".s16"), out = dir / (recipe.name + "." + recipe.extension);
    WriteS16(raw, SourceAudio(recipe));
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    const bool video = recipe.extension != "m4a";
    if (video) argv.insert(argv.end(), {"-f", "lavfi", "-i", FlashFilter(recipe.fps)});
    // -itsoffset applies to the input that follows it, so only the raw audio is moved by the
    // recipe's start offset.
    argv.insert(argv.end(), {"-itsoffset", Decimal(static_cast<double>(recipe.audioStartSampleFrames) / recipe.rate), "-f",
                             "s16le", "-ar", std::to_string(recipe.rate), "-ac", "2", "-i", raw.string()});
    if (video) {
        argv.insert(argv.end(), {"-map", "0:v", "-map", "1:a"});
        if (recipe.extension == "ts") {
            argv.insert(argv.end(), {"-c:v", "mpeg2video", "-q:v", "4"});
        } else {
            argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "30"});
        }
    }
    argv.insert(argv.end(), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", out.string()});
    MustRun(argv);
    fs::remove(raw);
    return out;
}

// Outside the decoded audio it reads as zero, so correlation windows near the edges see silence
// instead of going out of range.
double Placement::at(int64_t timelineSample) const
{
    const int64_t i = timelineSample - audioStart;
    return i >= 0 && i < static_cast<int64_t>(left.size()) ? left[static_cast<size_t>(i)] : 0.0;
}

// Flashes are timed from the first video frame; audioStart and click positions are in samples on
// that same timeline.
Placement Measure(const fs::path& file, const std::vector<double>& flashesFrom)
{
    Placement p;
    const Streams streams = ProbeStreams(file, "frame", {});
    p.rate = streams.rate;
    const double videoStart = streams.video.empty() ? 0.0 : streams.video.front();
    if (streams.audio.empty()) throw std::runtime_error(file.string() + ": no decoded audio");
    // The first decoded audio frame's time: after skipped samples, as a player starts it.
    p.audioStart = std::llround((streams.audio.front() - videoStart) * p.rate);

    // The process id and file name keep scratch directories apart.
    const fs::path scratch = fs::temp_directory_path() / ("brelk-sync-" + std::to_string(getpid()) + "-" + file.filename().string());
    fs::create_directories(scratch);
    const fs::path gray = scratch / "video.gray", decoded = scratch / "audio.s16";
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-i", file.string()};
    if (!streams.video.empty())
        argv.insert(argv.end(), {"-map", "0:v:0", "-vf", "scale=8:8,format=gray", "-fps_mode", "passthrough", "-f",
                                 "rawvideo", gray.string()});
    argv.insert(argv.end(), {"-map", "0:a:0", "-ac", "2", "-f", "s16le", decoded.string()});
    MustRun(argv);
    const std::string pixels = streams.video.empty() ? std::string() : Slurp(gray);
    const std::vector<int16_t> stereo = ReadS16(decoded);
    fs::remove_all(scratch);

    if (streams.video.empty()) {
        // Audio-only files have no picture to find flashes in, so the caller's times are used.
        p.flashes = flashesFrom;
    } else {
        if (pixels.size() != streams.video.size() * 64)
            throw std::runtime_error(file.string() + ": " + std::to_string(streams.video.size()) + " video frames probed, " +
                                     std::to_string(pixels.size() / 64) + " decoded");
        bool previous = false;
        for (size_t f = 0; f < streams.video.size(); ++f) {
            int sum = 0;
            for (size_t i = 0; i < 64; ++i) sum += static_cast<uint8_t>(pixels[64 * f + i]);
            // A sum above 64 * 128 means the frame's mean brightness is above 128.
            const bool white = sum > 64 * 128;
            // Only rising edges count, so a run of white frames gives one flash.
            if (white && !previous) p.flashes.push_back(streams.video[f] - videoStart);
            previous = white;
        }
    }
    p.left.resize(stereo.size() / 2);
    for (size_t i = 0; i < p.left.size(); ++i) p.left[i] = stereo[2 * i];
    // Onsets are indices into the decoded audio; adding audioStart places them on the timeline.
    for (double onset : ClickOnsets(p.left)) p.clicks.push_back(onset + static_cast<double>(p.audioStart));
    return p;
}

// Returns the click nearest `seconds` that lies within `within` seconds, or nothing. On a tie the
// earlier click in the list wins.
std::optional<double> ClickNear(const Placement& p, double seconds, double within)
{
    std::optional<double> best;
    for (double c : p.clicks) {
        const double distance = std::abs(c / p.rate - seconds);
        if (distance <= within && (!best || distance < std::abs(*best / p.rate - seconds))) best = c;
    }
    return best;
}

// Slides the test audio over the reference around one click and returns the lag whose dot product
// is largest. Both Placements are read at the same timeline samples, and `coarse` centres the
// search. Starting the score at -1e300 means the first lag always sets best; on a tie the smaller
// lag is kept.
int64_t ClickShift(const Placement& reference, double referenceClick, const Placement& test, double coarse)
{
    const auto at = static_cast<int64_t>(std::llround(referenceClick));
    const auto center = static_cast<int64_t>(std::llround(coarse));
    int64_t best = center;
    double bestScore = -1e300;
    for (int64_t lag = center - kShiftSearch; lag <= center + kShiftSearch; ++lag) {
        double score = 0;
        for (int64_t k = -kShiftWindowLead; k < kShiftWindowLength; ++k) score += reference.at(at + k) * test.at(at + k + lag);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Flashes are paired with the source's by position in the list, so shiftFromSource is set only
// when both files have a click near the i-th flash; the coarse lag is the test click minus the
// source click.
std::vector<EventResult> CompareEvents(const Placement& test, const Placement* source)
{
    std::vector<EventResult> events;
    for (size_t i = 0; i < test.flashes.size(); ++i) {
        EventResult e{test.flashes[i], std::nullopt, std::nullopt};
        const std::optional<double> click = ClickNear(test, e.flashSeconds);
        if (click) e.clickMinusFlashMs = (*click / test.rate - e.flashSeconds) * 1000;
        if (click && source != nullptr && i < source->flashes.size()) {
            if (const std::optional<double> origin = ClickNear(*source, source->flashes[i]))
                e.shiftFromSource = ClickShift(*source, *origin, test, *click - *origin);
        }
        events.push_back(e);
    }
    return events;
}

// At 30000/1001 fps and 48 kHz, frame 25 starts at 25 * 48000 * 1001 / 30000 = 40040. For a
// five-second source the product stays near 7.5e9, well inside int64.
int64_t FrameStartSample(int64_t frame, const FrameRate& fps, int32_t rate)
{
    return frame * rate * fps.den / fps.num;  // non-negative, so division floors
}

// Block extents come from the carrier itself. Each wanted cut is moved forward by up to 12 frames
// so that its start, and then its end, falls strictly inside some block. Cuts come out in time
// order, and none may remove a flash.
std::vector<Cut> CutsThroughBlocks(const fs::path& carrier, const FrameRate& fps, int32_t rate)
{
    // Each block's extent in sample frames.
    std::vector<std::pair<int64_t, int64_t>> blocks;
    AudioReader reader = AudioReader::Open(carrier);
    BlockStream stream(reader);
    while (const std::optional<FoundBlock> b = stream.next()) blocks.emplace_back(b->position / 2, (b->position + b->extent + 1) / 2);
    const auto insideBlock = [&](int64_t sample) {
        return std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return sample > b.first && sample < b.second; });
    };
    // Between the events (0.83, 1.91, 3.07, 4.46 s): where and how long, before the search.
    const std::vector<std::pair<double, double>> wanted{{1.2, 0.21}, {2.3, 0.43}, {3.5, 0.11}};
    std::vector<Cut> cuts;
    for (const auto& [seconds, length] : wanted) {
        const auto first = static_cast<int64_t>(seconds * static_cast<double>(fps.num) / static_cast<double>(fps.den));
        const auto frames = static_cast<int64_t>(length * static_cast<double>(fps.num) / static_cast<double>(fps.den));
        // -1 marks a start not yet found.
        Cut cut{-1, frames};
        for (int64_t f = first; f < first + kCutSearchFrames && cut.firstFrame < 0; ++f)
            if (insideBlock(FrameStartSample(f, fps, rate))) cut.firstFrame = f;
        // At some frame rates and block sizes no frame start near the wanted place falls
        // inside a block; the cut then goes through one at its end.
        const bool startInside = cut.firstFrame >= 0;
        if (!startInside) cut.firstFrame = first;
        bool endInside = false;
        // The length search begins at the wanted length, so a cut is never shorter than asked.
        for (int64_t n = frames; n < frames + kCutSearchFrames && !endInside; ++n) {
            if (insideBlock(FrameStartSample(cut.firstFrame + n, fps, rate))) {
                cut.frames = n;
                endInside = true;
            }
        }
        if (!startInside && !endInside)
            throw std::runtime_error(carrier.string() + ": no frame start inside a block near " + Decimal(seconds) + " s");
        for (int64_t flash : FlashFrames(fps)) {
            if (flash >= cut.firstFrame && flash < cut.firstFrame + cut.frames)
                throw std::runtime_error(carrier.string() + ": the cut near " + Decimal(seconds) + " s would remove a flash");
        }
        cuts.push_back(cut);
    }
    return cuts;
}

// Works like an editor saving an AVI: it removes the same frame ranges from the carrier's audio
// and from the source's video, then checks the result's frame count. Cuts must be in ascending
// order and must not overlap, because `from` only moves forward.
void SimulateSave(const fs::path& source, const fs::path& carrier, const FrameRate& fps, int32_t rate,
                  const std::vector<Cut>& cuts, const fs::path& savedAvi)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(carrier.c_str(), SFM_READ, &info);
    if (in == nullptr) throw std::runtime_error(carrier.string() + ": " + sf_strerror(nullptr));
    // The raw audio handed to ffmpeg is declared stereo at `rate`, so any other layout would be
    // misread.
    if (info.channels != 2 || info.samplerate != rate) {
        sf_close(in);
        throw std::runtime_error(carrier.string() + ": not a stereo carrier at " + std::to_string(rate) + " Hz");
    }
    std::vector<int16_t> audio(static_cast<size_t>(info.frames * 2));
    sf_readf_short(in, audio.data(), info.frames);
    sf_close(in);
    std::vector<int16_t> kept;
    int64_t from = 0;
    std::string select;
    for (const Cut& c : cuts) {
        // Both ends are clamped to the carrier's length, so a cut past its end removes nothing
        // beyond it.
        const int64_t a = std::min<int64_t>(FrameStartSample(c.firstFrame, fps, rate), info.frames);
        const int64_t b = std::min<int64_t>(FrameStartSample(c.firstFrame + c.frames, fps, rate), info.frames);
        kept.insert(kept.end(), audio.begin() + 2 * from, audio.begin() + 2 * a);
        from = b;
        // between() is inclusive, so the last removed frame is firstFrame + frames - 1; the comma
        // escapes follow filtergraph syntax.
        select += (select.empty() ? "" : "+") + ("between(n\\," + std::to_string(c.firstFrame) + "\\," +
                                                 std::to_string(c.firstFrame + c.frames - 1) + ")");
    }
    kept.insert(kept.end(), audio.begin() + 2 * from, audio.end());
    const fs::path raw = savedAvi.string() + ".s16";
    WriteS16(raw, kept);
    const std::string filter =
        (select.empty() ? std::string() : "select='not(" + select + ")',") + "setpts=N/FRAME_RATE/TB";
    MustRun({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-f", "s16le", "-ar", std::to_string(rate),
             "-ac", "2", "-i", raw.string(), "-map", "0:v:0", "-map", "1:a", "-vf", filter, "-r", fps.text(), "-c:v",
             "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", savedAvi.string()});
    fs::remove(raw);
    int64_t expected = SourceFrames(fps);
    for (const Cut& c : cuts) expected -= c.frames;
    // -count_frames decodes the whole stream, so the count reflects real frames rather than header
    // metadata.
    const std::vector<std::string> frames = Probe(
        {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}, savedAvi);
    if (frames.empty() || std::stoll(frames[0]) != expected)
        throw std::runtime_error(savedAvi.string() + ": " + (frames.empty() ? "?" : frames[0]) + " video frames, not " +
                                 std::to_string(expected));
}

// Each surviving flash moves earlier by the frames of every cut wholly before it; a flash inside a
// cut is dropped. At 30000/1001 fps, flash 57 after the cut {35, 6} lands on frame 51.
std::vector<double> FlashesAfterCuts(const FrameRate& fps, const std::vector<Cut>& cuts)
{
    std::vector<double> flashes;
    for (int64_t f : FlashFrames(fps)) {
        int64_t removed = 0;
        bool gone = false;
        for (const Cut& c : cuts) {
            if (f >= c.firstFrame + c.frames) removed += c.frames;
            else if (f >= c.firstFrame) gone = true;
        }
        if (!gone) flashes.push_back(fps.seconds(f - removed));
    }
    return flashes;
}

const char* WorkflowName(Workflow w) { return w == Workflow::Adts ? "raw ADTS" : "container"; }

// "-y" always comes last, after the caller's arguments.
std::vector<std::string> Tools::brelkArgs(std::initializer_list<std::string> args) const
{
    std::vector<std::string> argv{brelk.string()};
    argv.insert(argv.end(), args);
    argv.push_back("-y");
    return argv;
}

// For raw ADTS, ffmpeg first copies the audio unchanged into an ADTS file and that file is
// wrapped; otherwise the source container is handed to wrap directly.
fs::path Wrap(const Tools& tools, Workflow w, const fs::path& source, const fs::path& dir)
{
    const fs::path carrier = dir / "carrier.wav";
    if (w == Workflow::Adts) {
        const fs::path adts = dir / "source.aac";
        MustRun({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-vn", "-c:a", "copy", "-f", "adts",
                 adts.string()});
        MustRun(tools.brelkArgs({"wrap", adts.string(), carrier.string()}));
    } else {
        MustRun(tools.brelkArgs({"wrap", source.string(), carrier.string()}));
    }
    return carrier;
}

// Renders the carrier as the filter would play it at the video's frame rate.
fs::path Play(const Tools& tools, const fs::path& carrier, const FrameRate& fps, const fs::path& dir)
{
    const fs::path played = dir / "played.wav";
    MustRun(tools.brelkArgs({"play", carrier.string(), played.string(), "--fps", fps.text()}));
    return played;
}

// For raw ADTS, ffmpeg decodes the AVI's audio to WAV on a pipe that feeds extract's "-" input,
// and the extracted stream is then muxed with the AVI's video by stream copy. Otherwise mux does
// both steps.
fs::path Finish(const Tools& tools, Workflow w, const fs::path& savedAvi, const fs::path& dir, const std::string& extension)
{
    const fs::path out = dir / ("final." + extension);
    if (w == Workflow::Adts) {
        const fs::path stream = dir / "extracted.aac";
        std::string err;
        const std::vector<std::string> extract = tools.brelkArgs({"extract", "-", stream.string()});
        if (RunPiped({"ffmpeg", "-nostdin", "-v", "error", "-i", savedAvi.string(), "-vn", "-c:a", "pcm_s16le", "-f",
                      "wav", "-"},
                     extract, &err) != 0)
            throw std::runtime_error(CommandLine(extract) + ": " + err);
        MustRun({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", savedAvi.string(), "-i", stream.string(), "-map", "0:v",
                 "-map", "1:a", "-c", "copy", out.string()});
    } else {
        MustRun(tools.brelkArgs({"mux", savedAvi.string(), out.string()}));
    }
    return out;
}

// The help text goes to stdout, which is captured in a temporary file and searched for "--delay".
bool HasContainerWrap(const Tools& tools)
{
    std::string err;
    ErrorFile help;
    return Run({tools.brelk.string(), "wrap", "--help"}, &err, help.path) == 0 &&
           Slurp(help.path).find("--delay") != std::string::npos;
}

// A zero exit from "mux --help" is taken to mean the command exists.
bool HasMux(const Tools& tools)
{
    std::string err;
    return Run({tools.brelk.string(), "mux", "--help"}, &err) == 0;
}

// Returns the first audio packet's pts minus the earliest video pts in the first two seconds, in
// samples at the audio rate.
int64_t FirstPacketOffset(const fs::path& source)
{
    // Two seconds hold the first packets of both streams, however far apart they start.
    const Streams packets = ProbeStreams(source, "packet", {"-read_intervals", "%+2"});
    if (packets.audio.empty()) throw std::runtime_error(source.string() + ": no audio packet");
    // Video packets come in decode order, so the first listed is not always the earliest; without
    // video the offset is measured from 0.
    const double videoStart = packets.video.empty() ? 0.0 : *std::min_element(packets.video.begin(), packets.video.end());
    return std::llround((packets.audio.front() - videoStart) * packets.rate);
}

}  // namespace sync_media
