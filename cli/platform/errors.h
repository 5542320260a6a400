// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The tool's kinds of failure and their exit codes. Every message names the file it is
// about and says what is wrong with it.
#include <stdexcept>
#include <string>

#include "cli/platform/display_text.h"

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitBadUsage = 2;
inline constexpr int kExitOutputOrSystem = 3;

// The input is not what the command can work with.
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, const std::string& problem)
        : std::runtime_error(DisplayName(file) + ": " + problem)
    {
    }
};

// The output cannot be written (full disk, no permission, an existing file that is not
// to be replaced), or the system failed the tool.
class OutputError : public std::runtime_error {
public:
    OutputError(const std::string& file, const std::string& problem)
        : std::runtime_error(DisplayName(file) + ": " + problem)
    {
    }
};

// The command line itself is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
