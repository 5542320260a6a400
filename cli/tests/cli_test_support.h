// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers for the tool's tests: temporary directories, audio files written with
// libsndfile, and runs of the built `brelk`.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::set<std::string> names() const;  // the files in it

private:
    fs::path path_;
};

// Writes interleaved 16-bit samples; `format` is a libsndfile format (container | encoding).
void WriteAudio(const fs::path& path, const Samples& samples, int32_t rate, int32_t channels, int format);
// Reads a file's samples as 16-bit values.
Samples ReadAudio(const fs::path& path);
// The carrier `brelk wrap` makes of the frames: block k at sample frame k * 1024.
Samples WrapCarrier(const std::vector<Bytes>& frames, CarrierMode mode);
// A Wide16 carrier of a fixture written as a 16-bit 48 kHz stereo WAV at dir/name.
fs::path WriteCarrier(const TempDir& dir, const std::string& name, const std::string& fixture = "tones48.aac");
// Whether `part` occurs in `text`.
bool Contains(const std::string& text, const std::string& part);
void WriteBytes(const fs::path& path, const Bytes& bytes);
Bytes Concatenate(const std::vector<Bytes>& frames);

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};
// Runs the built brelk with the arguments and waits for it.
RunResult RunBrelk(const std::vector<std::string>& args);
// The same with standard input fed from a pipe with `input`, and standard output sent
// to `stdoutPath` instead of being captured (when given).
RunResult RunBrelkPiped(const std::vector<std::string>& args, const Bytes& input, const std::string& stdoutPath = "");
// The same with standard input read from a file (as the shell's "< file"; /dev/null when
// empty) and standard output sent to a file (as "> file", or ">> file" with `appendStdout`),
// captured when `stdoutFile` is empty.
struct Redirection {
    std::string stdinFile;
    std::string stdoutFile;
    bool appendStdout = false;
};
RunResult RunBrelkRedirected(const std::vector<std::string>& args, const Redirection& streams);
// Starts brelk without waiting, every signal at its default (a test run started with some
// ignored must not hand that on: brelk rightly keeps an ignored signal ignored); -1 when it
// cannot be started.
pid_t SpawnBrelk(std::vector<std::string> args);

std::string CliDataPath(const std::string& name);
