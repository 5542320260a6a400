#pragma once
// The tool's two kinds of failure and their exit codes. Every message names the file it
// is about and says what is wrong with it.
#include <stdexcept>
#include <string>

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitBadUsage = 2;

// The input (or the output's place) is not what the command can work with.
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, const std::string& problem) : std::runtime_error(file + ": " + problem) {}
};

// The command line itself is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
