// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <streambuf>

namespace {

std::string Utf8FromWide(const wchar_t* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

// A stream buffer that writes UTF-8 text to a console with WriteConsoleW. A character
// split between two flushes waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n' || pending_.size() >= 4096) flush();
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        pending_.append(s, static_cast<size_t>(n));
        if (pending_.find('\n') != std::string::npos || pending_.size() >= 4096) flush();
        return n;
    }

    int sync() override
    {
        flush();
        return 0;
    }

private:
    void flush()
    {
        // An incomplete UTF-8 sequence at the end waits for the rest of its bytes.
        size_t whole = pending_.size();
        size_t start = whole;
        while (start > 0 && whole - start < 3 && (Byte(start - 1) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = Byte(start - 1);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (start - 1 + length > whole) whole = start - 1;
        }
        if (whole == 0) return;
        const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), units);
        DWORD written = 0;
        WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        pending_.erase(0, whole);
    }

    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(pending_[i]); }

    HANDLE console_;
    std::string pending_;
};

// The console behind a standard handle, or nullptr when it leads to a file or a pipe
// (which then receive the UTF-8 bytes as they are).
HANDLE ConsoleOf(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return nullptr;
    // The progress line redraws itself with VT escapes (Windows 10 and later; older
    // consoles ignore the request).
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return handle;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
}

void SetUpConsoleOutput()
{
    if (HANDLE out = ConsoleOf(STD_OUTPUT_HANDLE)) {
        // Never destroyed: the streams flush into it until the very end.
        std::cout.rdbuf(new ConsoleBuffer(out));
    }
    if (HANDLE err = ConsoleOf(STD_ERROR_HANDLE)) {
        std::cerr.rdbuf(new ConsoleBuffer(err));
        std::cerr.setf(std::ios::unitbuf);
    }
}
