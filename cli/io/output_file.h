// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a command's output goes. A regular file appears whole or not at all: everything
// is written to a temporary file beside it, which replaces the target on commit and is
// removed otherwise (also when a signal ends the process). Devices, FIFOs and standard
// output ("-", /dev/stdout) are written as they are, never replaced.
//
// An existing regular file is replaced only under Overwrite::Replace, and never when it
// is read-only; a file that appears under the name while the output is written is
// replaced only under Overwrite::Replace too. A symbolic link, even one whose
// file does not exist yet, keeps pointing at the file written. The new file keeps the old
// one's permission bits and (where the process may) its owner.
//
// A hard-linked file is rewritten in place so that its links stay. There is never a moment
// when neither the old output nor the complete new one exists: the finished temporary file
// is removed only after the copy into the target has succeeded, signals are held off while
// it runs, and when the copy fails the message names the temporary file, which is kept.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

enum class Overwrite { Refuse, Replace };
// The rule outputs follow unless told otherwise (the command line's -y / -n).
void SetOverwriteRule(Overwrite rule);
Overwrite OverwriteRule();

// Throws UsageError for an empty name, or for a file name whose extension is none of
// `extensions` (lower case, with the dot); "-" and existing devices and FIFOs pass.
void CheckOutputName(const std::filesystem::path& target, std::initializer_list<const char*> extensions,
                     const std::string& what);

class OutputFile {
public:
    // Checks the target and opens the file to write; throws OutputError naming the
    // target when it exists and may not be replaced, or cannot be written.
    explicit OutputFile(std::filesystem::path target, Overwrite overwrite = OverwriteRule());
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::filesystem::path& target() const { return target_; }
    std::string name() const;  // for messages
    // The descriptor for writers that write by themselves (after flush()).
    int fd() const { return fd_; }
    // Whether earlier bytes can be written again (header sizes, say): false for pipes, and
    // for files opened for appending or written from past their start.
    bool seekable() const { return seekable_; }
    // Written into a device, FIFO or standard output rather than a file of its own.
    bool inPlace() const { return mode_ != Mode::Temporary; }

    // Appends bytes; throws OutputError on a write error.
    void write(std::span<const uint8_t> bytes);
    // Writes bytes at an offset of a seekable output (after what was appended).
    void writeAt(int64_t offset, std::span<const uint8_t> bytes);
    void flush();
    // Moves the bytes from `from` to the end `by` bytes further, making room for a longer
    // header (a seekable output only).
    void shiftTail(int64_t from, int64_t end, int64_t by);
    // Flushes and closes, and puts the file in place of the target.
    void commit();

private:
    enum class Mode { Temporary, Special, StandardOutput };
    void copyIntoTarget();

    std::filesystem::path target_;
    std::filesystem::path replaced_;  // the file the temporary file takes the place of
    std::filesystem::path temp_;
    Mode mode_ = Mode::Temporary;
    bool copyIntoTarget_ = false;  // a hard-linked target is rewritten, not replaced
    bool replaceExisting_ = false;  // Overwrite::Replace
    bool keepTemp_ = false;  // the temporary file holds the only complete output
    bool seekable_ = false;
    int fd_ = -1;
    std::string buffer_;
    bool committed_ = false;
};
