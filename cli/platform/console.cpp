// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform/console.h"

#include <cerrno>
#include <cstring>

#include "cli/platform/system.h"

namespace {

bool g_quiet = false;
// Set by whoever draws the progress line, so the next emitted line erases that line first.
bool g_progressShown = false;

}  // namespace

void SetQuiet(bool quiet) { g_quiet = quiet; }
bool Quiet() { return g_quiet; }

void ClearProgressLine()
{
    if (!g_progressShown) return;
    // "\r" goes back to the start of the line and "\033[K" erases it to the end.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_progressShown = false;
}

void MarkProgressLineShown() { g_progressShown = true; }

bool ProgressLineWanted()
{
    return !g_quiet && RedrawsLines(kStandardError);
}

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c)
{
    // An EOF argument only asks for a flush with no character. not_eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_.push_back(traits_type::to_char_type(c));
    if (c == '\n') emitLine();
    return c;
}

std::streamsize ConsoleBuffer::xsputn(const char* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i) {
        line_.push_back(s[i]);
        if (s[i] == '\n') emitLine();
    }
    return n;
}

int ConsoleBuffer::sync()
{
    if (!line_.empty()) emitLine();
    // ferror also catches an error that an earlier buffered write left on the stream.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) fail();
    return failed_ ? -1 : 0;
}

void ConsoleBuffer::fail()
{
    // Only the first failure's text is kept; an errno of zero gets a generic text.
    if (!failed_) error_ = errno != 0 ? std::strerror(errno) : "write error";
    failed_ = true;
}

void ConsoleBuffer::emitLine()
{
    // rfind at position 0 is a prefix test. Nothing is dropped unless quiet mode is on.
    const bool drop = g_quiet && (dropAll_ || line_.rfind("brelk: note: ", 0) == 0);
    if (!drop) {
        ClearProgressLine();
        if (!WriteText(stream_, line_.data(), line_.size())) fail();
        // Each line on stderr is flushed at once, so it lands in order with the progress line
        // drawn by fprintf.
        if (stream_ == stderr) std::fflush(stream_);
    }
    line_.clear();
}

std::ostream& ConsoleLog()
{
    // Built on the first call. Without dropAll, quiet mode removes only notes, and warnings still
    // show.
    static ConsoleBuffer buffer(stderr, false);
    static std::ostream log(&buffer);
    return log;
}
