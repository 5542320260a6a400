// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Inside the tool, text and file names are UTF-8 on every system. These turn a name given
// as UTF-8 into a path and back: std::filesystem's plain strings are the ANSI code page on
// Windows, which cannot name every file.
#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
