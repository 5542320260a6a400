// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows side of cli/system.h: every name goes through the wide calls, descriptors
// are the C run-time's over Win32 handles, the finished output is moved in place with
// MoveFileExW, and Ctrl+C, Ctrl+Break or closing the console removes a temporary file.
// What Windows lacks degrades: no FIFOs (pipes are standard streams), no permission
// bits beyond read-only, no signals but the console's.
#include "cli/platform/system.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "cli/platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8FromWide(const wchar_t* text, int units)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(const char* text, size_t bytes)
{
    if (bytes == 0) return {};
    const int length = static_cast<int>(std::min<size_t>(bytes, INT_MAX));
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(units, 0)), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), units);
    return wide;
}

// The system's message for an error code, as UTF-8 (the ANSI text would not be).
std::string SystemErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = units > 0 ? Utf8FromWide(text, static_cast<int>(units)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::string LastErrorText() { return SystemErrorText(GetLastError()); }
std::string ErrnoText() { return std::strerror(errno); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A C run-time descriptor over a handle, or -1 (the handle then closed).
int DescriptorFor(HANDLE handle, int flags, std::string& error)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        error = ErrnoText();
        CloseHandle(handle);
    }
    return fd;
}

// The temporary file of the one output being written, removed by the console handler.
wchar_t g_pendingTemp[32768];
std::atomic<bool> g_pendingSet{false};

// Set while a file is rewritten in place: the handler (on a thread of its own) waits until
// the rewrite is done before the process ends.
std::atomic<bool> g_holding{false};

BOOL WINAPI RemovePendingOnInterrupt(DWORD)
{
    while (g_holding.load()) Sleep(10);
    if (g_pendingSet.load()) DeleteFileW(g_pendingTemp);
    return FALSE;  // on to the default handler, which ends the process
}

void InstallCleanupHandler()
{
    static const bool installed = SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE) != 0;
    (void)installed;
}

std::wstring RandomSuffix(unsigned attempt)
{
    wchar_t text[16];
    const unsigned value = (GetCurrentProcessId() * 2654435761u) ^ (GetTickCount() + attempt * 40503u);
    std::swprintf(text, 16, L"%06x", value & 0xFFFFFFu);
    return text;
}

// A stream buffer that hands UTF-8 text to a console with WriteConsoleW. A character
// split between two flushes waits for its remaining bytes.
class WideConsoleBuffer : public std::streambuf {
public:
    explicit WideConsoleBuffer(HANDLE console) : console_(console) {}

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
        size_t whole = pending_.size();
        size_t start = whole;
        while (start > 0 && whole - start < 3 && (Byte(start - 1) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = Byte(start - 1);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (start - 1 + length > whole) whole = start - 1;
        }
        if (whole == 0) return;
        const std::wstring wide = WideFromUtf8(pending_.data(), whole);
        DWORD written = 0;
        WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        pending_.erase(0, whole);
    }

    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(pending_[i]); }

    HANDLE console_;
    std::string pending_;
};

// The console behind a C stream, or nullptr when it leads to a file or a pipe (which then
// receive the UTF-8 bytes as they are).
HANDLE ConsoleOf(std::FILE* stream)
{
    HANDLE handle = HandleOf(_fileno(stream));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

bool SameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Moves a descriptor's position, runs `io` there, and puts the position back: the
// appending writes go on where they were.
template <typename Io>
int64_t AtOffset(int fd, int64_t offset, std::string& error, Io io)
{
    const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) {
        error = ErrnoText();
        return -1;
    }
    const int64_t result = io();
    if (_lseeki64(fd, was, SEEK_SET) < 0 && result >= 0) {
        error = ErrnoText();
        return -1;
    }
    return result;
}

}  // namespace

FileFacts InspectPath(const fs::path& path)
{
    FileFacts facts;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) facts.symlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Devices such as NUL and CON open only with the access they are asked for.
        if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
        facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
        facts.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
        facts.links = 1;
        return facts;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        facts.kind = FileKind::Special;
        facts.writable = true;
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info)) {
            facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::Regular;
            facts.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
            facts.links = info.nNumberOfLinks;
            facts.permissions = facts.writable ? 0666 : 0444;
        }
    }
    CloseHandle(handle);
    return facts;
}

int OpenForReading(const fs::path& path, std::string& error)
{
    if (path == "-") {
        const int fd = _dup(kStandardInput);
        if (fd < 0) error = ErrnoText();
        else _setmode(fd, _O_BINARY);
        return fd;
    }
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return -1;
    }
    return DescriptorFor(handle, _O_RDONLY, error);
}

bool IsSeekable(int fd) { return GetFileType(HandleOf(fd)) == FILE_TYPE_DISK; }

// cmd's ">>" opens the file and moves to its end: what lies before is not the output's.
bool IsRewritable(int fd) { return IsSeekable(fd) && _lseeki64(fd, 0, SEEK_CUR) == 0; }

std::optional<int64_t> SizeOf(int fd)
{
    HANDLE handle = HandleOf(fd);
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return std::nullopt;
    return static_cast<int64_t>(size.QuadPart);
}

int64_t ReadSome(int fd, std::span<uint8_t> bytes, std::string& error)
{
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30));
    const int n = _read(fd, bytes.data(), chunk);
    if (n < 0) {
        // A pipe whose writer has gone is the end of the input.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        error = ErrnoText();
        return -1;
    }
    return n;
}

int OpenForWritingInPlace(const fs::path& path, bool truncate, std::string& error)
{
    const bool disk = InspectPath(path).kind == FileKind::Regular;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                truncate && disk ? TRUNCATE_EXISTING : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return -1;
    }
    return DescriptorFor(handle, _O_WRONLY, error);
}

int CreateTempFile(const fs::path& directory, const std::string& stem, fs::path& created, std::string& error)
{
    InstallCleanupHandler();
    // NTFS names hold 255 UTF-16 units; a UTF-8 byte count is never below the units.
    const std::string suffix = ".brelk-XXXXXX";
    std::string cut(1, '.');
    cut.append(CutUtf8(stem, 255 - suffix.size() - 1));
    cut.append(".brelk-");
    DWORD failure = ERROR_FILE_EXISTS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && failure == ERROR_FILE_EXISTS; ++attempt) {
        created = directory / (PathFromUtf8(cut).wstring() + RandomSuffix(attempt));
        // Shared for deletion, so that the console handler can remove it while it is open.
        handle = CreateFileW(created.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        failure = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(failure);
        return -1;
    }
    const int fd = DescriptorFor(handle, _O_RDWR, error);
    if (fd < 0) {
        DeleteFileW(created.c_str());
        return -1;
    }
    WatchTempFile(created);
    return fd;
}

int OpenScratchFile(std::string& error)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        error = "no temporary folder (" + LastErrorText() + ")";
        return -1;
    }
    DWORD failure = ERROR_FILE_EXISTS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && failure == ERROR_FILE_EXISTS; ++attempt) {
        const std::wstring name = std::wstring(folder) + L"brelk-scratch-" + RandomSuffix(attempt);
        handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        failure = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(failure);
        return -1;
    }
    return DescriptorFor(handle, _O_RDWR, error);
}

// Windows files have no permission bits beyond read-only, and the outputs are writable.
void SetPermissions(int, const std::optional<FileFacts>&) {}

bool WriteAll(int fd, std::span<const uint8_t> bytes, std::string& error)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 20));
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n <= 0) {
            error = n == 0 ? "no room left" : ErrnoText();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, int64_t offset, std::span<const uint8_t> bytes, std::string& error)
{
    return AtOffset(fd, offset, error, [&]() -> int64_t { return WriteAll(fd, bytes, error) ? 0 : -1; }) == 0;
}

int64_t ReadSomeAt(int fd, int64_t offset, std::span<uint8_t> bytes, std::string& error)
{
    return AtOffset(fd, offset, error, [&]() -> int64_t {
        size_t done = 0;
        while (done < bytes.size()) {
            const int64_t n = ReadSome(fd, bytes.subspan(done), error);
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    });
}

bool CloseFile(int fd, std::string& error)
{
    if (_close(fd) == 0) return true;
    error = ErrnoText();
    return false;
}

bool MoveIntoPlace(const fs::path& from, const fs::path& to, bool replaceExisting, bool& exists, std::string& error)
{
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) {
        exists = false;
        return true;
    }
    const DWORD failure = GetLastError();
    exists = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS;
    error = SystemErrorText(failure);
    return false;
}

void WatchTempFile(const fs::path& path)
{
    const std::wstring& text = path.native();
    if (text.size() >= std::size(g_pendingTemp)) return;
    g_pendingSet.store(false);
    std::wmemcpy(g_pendingTemp, text.c_str(), text.size() + 1);
    g_pendingSet.store(true);
}

void ForgetTempFile() { g_pendingSet.store(false); }

void HoldSignals() { g_holding.store(true); }
void ReleaseSignals() { g_holding.store(false); }

bool IsTerminal(int fd)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

bool RedrawsLines(int fd)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(fd), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool IsStandardOutput(const fs::path& path)
{
    if (path == "-") return true;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType(out) != FILE_TYPE_DISK) return false;
    HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = SameFile(named, out);
    CloseHandle(named);
    return same;
}

void SetUpConsole()
{
    _setmode(kStandardInput, _O_BINARY);
    _setmode(kStandardOutput, _O_BINARY);
    for (std::FILE* stream : {stdout, stderr}) {
        HANDLE console = ConsoleOf(stream);
        if (console == nullptr) continue;
        // The progress line redraws itself with VT escapes (Windows 10 and later; older
        // consoles ignore the request).
        DWORD mode = 0;
        GetConsoleMode(console, &mode);
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        // Never destroyed: the streams flush into it until the very end.
        std::ostream& cxx = stream == stdout ? std::cout : std::cerr;
        cxx.rdbuf(new WideConsoleBuffer(console));
    }
    std::cerr.setf(std::ios::unitbuf);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i], static_cast<int>(std::wcslen(wide[i]))));
    LocalFree(wide);
    return args;
}

bool WriteText(std::FILE* stream, const char* text, size_t bytes)
{
    HANDLE console = ConsoleOf(stream);
    if (console == nullptr) return std::fwrite(text, 1, bytes, stream) == bytes;
    std::fflush(stream);
    const std::wstring wide = WideFromUtf8(text, bytes);
    DWORD written = 0;
    if (!wide.empty() && !WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
        errno = EIO;
        return false;
    }
    return true;
}

uint32_t ConsoleProcessCount()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2);
}

uint16_t UserUiLanguage() { return GetUserDefaultUILanguage(); }

void WaitForKeyPress()
{
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return;
    FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
    CloseHandle(input);
}
