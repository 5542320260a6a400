// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What differs between Linux and Windows for the tool, behind one set of calls. Inside
// the tool, text and file names are UTF-8 on every system: on Windows the arguments come
// from the wide command line, files are opened with the wide calls, and the console is
// given UTF-16.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A file name given as UTF-8 text, and back (std::filesystem's plain strings are the
// ANSI code page on Windows, which cannot name every file).
inline std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// fopen for any file name.
inline std::FILE* OpenFile(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    const std::string narrow(mode);
    return _wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// The program's arguments as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Lets std::cout and std::cerr carry UTF-8 to wherever they lead; on a Windows console
// the text is handed over as UTF-16, so every message shows right whatever the code page.
void SetUpConsoleOutput();
