// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tool needs from the operating system: opening files by descriptor, facts
// about a path, temporary files, signals that must not leave one behind, terminals.
// One implementation per system (system_posix.cpp, system_win32.cpp); errors come back
// as text, never as exceptions, so that callers decide which kind of failure it is.
// Paths are std::filesystem paths; text is UTF-8 (cli/utf8_path.h converts).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class FileKind {
    Missing,
    Regular,
    Directory,
    Special,  // a device, a FIFO, a socket, or a standard stream reached by name
};

struct FileFacts {
    FileKind kind = FileKind::Missing;
    bool symlink = false;        // the name itself is a symbolic link
    bool writable = false;       // the process may write the file as it is
    uint64_t links = 0;          // hard links to the file
    uint32_t permissions = 0;    // permission bits of the file
    uint32_t owner = 0;          // user and group owning the file (POSIX; 0 on Windows)
    uint32_t group = 0;
};

// Facts about `path`, following symbolic links for everything but `symlink`.
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N count as Special whatever
// they lead to: they stand for a stream the caller already holds open.
FileFacts InspectPath(const std::filesystem::path& path);

// Opens a file for reading, "-" standing for standard input. Returns the descriptor,
// or -1 with `error` set.
int OpenForReading(const std::filesystem::path& path, std::string& error);
// A regular file or block device, which can be read again from any offset.
bool IsSeekable(int fd);
// A seekable output whose earlier bytes can be written again where they were: not one
// opened for appending (whose every write lands at the end), and standing at its start
// (so that offset 0 is the output's own first byte, not what came before it).
bool IsRewritable(int fd);
// The size of a seekable file, or nullopt.
std::optional<int64_t> SizeOf(int fd);
// Reads up to `bytes.size()` bytes; returns the count (0 at the end), -1 with `error`.
int64_t ReadSome(int fd, std::span<uint8_t> bytes, std::string& error);

// Opens an existing file for writing as it is (no replacement): a device, a FIFO, or a
// hard-linked file whose links must stay. `truncate` empties a regular file first.
int OpenForWritingInPlace(const std::filesystem::path& path, bool truncate, std::string& error);
// Creates a new private file in `directory` whose name starts with "." and contains
// `stem`, cut so that the name stays within the file system's limit. Returns the
// descriptor and sets `created`, or -1 with `error`.
int CreateTempFile(const std::filesystem::path& directory, const std::string& stem, std::filesystem::path& created,
                   std::string& error);
// A file for the tool's own use in the system's temporary folder, seen by no one else and
// gone once closed or the process ends, however it ends (POSIX: unlinked at once;
// Windows: deleted on close). Returns a descriptor for reading and writing, or -1 with
// `error` set.
int OpenScratchFile(std::string& error);
// Gives a file the permission bits a new file gets (0666 less the umask), or those and the
// owner of the file it replaces (as far as the process may: a user keeps a file's group
// only if they belong to it; Windows keeps neither).
void SetPermissions(int fd, const std::optional<FileFacts>& replaced);
bool WriteAll(int fd, std::span<const uint8_t> bytes, std::string& error);
bool WriteAllAt(int fd, int64_t offset, std::span<const uint8_t> bytes, std::string& error);
bool CloseFile(int fd, std::string& error);
// Renames `from` to `to`. With `replaceExisting` false a file that exists at `to` is left
// alone and the call fails with `exists` set, however late that file appeared.
bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replaceExisting,
                   bool& exists, std::string& error);

// The temporary file to remove when a signal ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1/2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF; on Windows
// Ctrl+C, Ctrl+Break and closing the console); one at a time.
void WatchTempFile(const std::filesystem::path& path);
void ForgetTempFile();
// Holds those signals off while something must not be cut in the middle (a file rewritten
// in place); released, a signal that came meanwhile ends the process then.
void HoldSignals();
void ReleaseSignals();

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;
bool IsTerminal(int fd);
// Whether `fd` is a terminal that can go back over a line ("\r\033[K"): on POSIX a TERM
// that is not "dumb", on Windows a console that takes VT sequences (Windows 10 and later).
bool RedrawsLines(int fd);
// Whether `path` ("-", /dev/stdout, or a file that standard output is connected to)
// is where standard output goes.
bool IsStandardOutput(const std::filesystem::path& path);

// Reads up to `bytes.size()` bytes at `offset`; returns the count, -1 with `error`.
int64_t ReadSomeAt(int fd, int64_t offset, std::span<uint8_t> bytes, std::string& error);

// Called first thing: standard input and output carry bytes as they are, and a console
// shows UTF-8 text (on Windows it is handed over as UTF-16, whatever the code page).
void SetUpConsole();
// The program's arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Writes UTF-8 text to `stream`; false with errno set when it fails.
bool WriteText(std::FILE* stream, const char* text, size_t bytes);

// The window around the console (Windows): how many processes share it (0 without a
// console; POSIX gives 0, a terminal there outlives the tool), the user's UI language as a
// Windows language identifier (POSIX: 0), and a wait for a key pressed in it (POSIX: none).
uint32_t ConsoleProcessCount();
uint16_t UserUiLanguage();
void WaitForKeyPress();
