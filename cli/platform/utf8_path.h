// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Inside the tool, text and file names are UTF-8 on every system. These turn a name given
// as UTF-8 into a path and back: std::filesystem's plain strings are the ANSI code page on
// Windows, which cannot name every file.
#include <cstddef>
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

// `text` cut to at most `bytes` bytes, not inside a UTF-8 sequence.
inline std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}
