#pragma once
// An output file that appears whole or not at all: everything is written to a temporary
// file beside the target, which is renamed over the target on commit and removed
// otherwise (also when the process is interrupted by SIGINT, SIGTERM or SIGHUP).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "cli/platform.h"

class OutputFile {
public:
    // Creates the temporary file; throws InputError naming the target when its
    // directory cannot take it.
    explicit OutputFile(std::filesystem::path target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::filesystem::path& target() const { return target_; }
    std::string name() const { return PathToUtf8(target_); }
    int fd() const { return fd_; }

    // Appends bytes; throws InputError on a write error.
    void write(std::span<const uint8_t> bytes);
    // Flushes, closes and renames the temporary file to the target.
    void commit();

private:
    void flushBuffer();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::string buffer_;
    bool committed_ = false;
};
