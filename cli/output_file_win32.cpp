// SPDX-License-Identifier: GPL-2.0-or-later
// OutputFile on Windows: the temporary file is created with the wide calls and moved over
// the target with MoveFileExW; Ctrl+C or closing the console removes it (it is opened
// shared for deletion, so it can be deleted while still open and vanishes at exit).
#include "cli/output_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <system_error>

#include "cli/errors.h"
#include "cli/platform.h"

namespace {

// The temporary file of the one output being written, removed by the console handler.
wchar_t g_pendingTemp[32768];
std::atomic<bool> g_pendingSet{false};

// Handles every console control event alike; the event code is ignored.
BOOL WINAPI RemovePendingOnInterrupt(DWORD)
{
    if (g_pendingSet.load()) DeleteFileW(g_pendingTemp);
    return FALSE;  // go on to the default handler, which ends the process
}

void InstallCleanupHandler()
{
    // Registered once for the whole process, however many OutputFiles are built.
    static const bool installed = SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE) != 0;
    (void)installed;
}

std::string ErrnoText() { return std::strerror(errno); }

// system_category turns a GetLastError code into the system's message text.
std::string SystemErrorText(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

std::wstring RandomSuffix(unsigned attempt)
{
    wchar_t text[16];
    // The attempt term changes the value on each retry even while the tick count stays the same.
    // Masking keeps 24 bits, so a value of 0x1A2B3C4D becomes the six digits "2b3c4d".
    const unsigned value = (GetCurrentProcessId() * 2654435761u) ^ (GetTickCount() + attempt * 40503u);
    std::swprintf(text, 16, L"%06x", value & 0xFFFFFFu);
    return text;
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target))
{
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) throw InputError(name(), "is a directory");
    InstallCleanupHandler();
    // Starting at ERROR_FILE_EXISTS makes the loop run at least once. It retries only while the
    // name was already taken, at most 100 times; any other error stops it at once.
    DWORD error = ERROR_FILE_EXISTS;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        temp_ = dir / (L"." + target_.filename().wstring() + L".brelk-" + RandomSuffix(attempt));
        // CREATE_NEW fails when the name exists, so a file already there is never reused. Other
        // openers may read or delete the file, but not write it.
        file = CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    // After 100 collisions `file` is still invalid and `error` is ERROR_FILE_EXISTS, which is what
    // the message reports.
    if (file == INVALID_HANDLE_VALUE)
        throw InputError(name(), "cannot create a file in " + PathToUtf8(dir) + " (" + SystemErrorText(error) + ")");
    // On success the descriptor owns the handle, so _close later closes both. On failure the
    // handle is still this code's, so it is closed and the file deleted here.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(file);
        DeleteFileW(temp_.c_str());
        throw InputError(name(), "cannot create a file in " + PathToUtf8(dir) + " (" + ErrnoText() + ")");
    }
    // The length is counted in wide characters and must leave room for the terminator in the
    // 32768-character buffer.
    if (temp_.native().size() < std::size(g_pendingTemp)) {
        std::wmemcpy(g_pendingTemp, temp_.c_str(), temp_.native().size() + 1);
        g_pendingSet.store(true);
    }
}

OutputFile::~OutputFile()
{
    if (committed_) return;
    g_pendingSet.store(false);
    if (fd_ >= 0) _close(fd_);
    // Runs whether or not the descriptor was still open, so a temporary left after a failed close
    // or move is deleted too.
    DeleteFileW(temp_.c_str());
}

void OutputFile::flushBuffer()
{
    size_t done = 0;
    while (done < buffer_.size()) {
        // _write takes an unsigned count and returns an int, so the buffer goes out in pieces of
        // at most 1 MiB. A 3 MiB buffer takes three calls.
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(buffer_.size() - done, 1u << 20));
        const int n = _write(fd_, buffer_.data() + done, chunk);
        if (n <= 0) throw InputError(name(), "cannot write (" + ErrnoText() + ")");
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (buffer_.size() >= (1u << 16)) flushBuffer();
}

void OutputFile::commit()
{
    flushBuffer();
    if (_close(fd_) != 0) {
        fd_ = -1;
        throw InputError(name(), "cannot write (" + ErrnoText() + ")");
    }
    fd_ = -1;
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target. MOVEFILE_WRITE_THROUGH
    // makes the call return only once the move has reached the disk.
    if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw InputError(name(), "cannot replace the file (" + SystemErrorText(GetLastError()) + ")");
    // Reached only after a successful move. If the move throws, the destructor still deletes the
    // temporary.
    g_pendingSet.store(false);
    committed_ = true;
}
