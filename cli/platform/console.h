// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tool prints besides its outputs: summaries, notes, warnings and the progress
// line, all of them written so that they do not run into each other, and -q.
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

// Quiet: no progress line, no summaries, no notes; warnings and errors still show.
void SetQuiet(bool quiet);
bool Quiet();

// Removes the progress line from the terminal, if one is shown.
void ClearProgressLine();
void MarkProgressLineShown();

// Whether a progress line may be drawn: standard error is a terminal that understands
// going back over a line (RedrawsLines), and the tool is not quiet.
bool ProgressLineWanted();

// Standard error through a ConsoleBuffer: the messages of layers that are handed no
// stream of their own (the audio writer's notes and warnings), treated as the commands'.
std::ostream& ConsoleLog();

// A line-buffered stream into a C stream: before each line it clears the progress line;
// in quiet mode it drops notes ("brelk: note: ...") or, with `dropAll`, every line.
// Remembers whether any write failed.
class ConsoleBuffer : public std::streambuf {
public:
    ConsoleBuffer(std::FILE* stream, bool dropAll) : stream_(stream), dropAll_(dropAll) {}
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void emitLine();
    void fail();

    std::FILE* stream_;
    bool dropAll_;
    bool failed_ = false;
    std::string error_;
    std::string line_;
};
