// SPDX-License-Identifier: GPL-2.0-or-later
// The POSIX side of cli/system.h.
#include "cli/platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

std::string ErrnoText() { return std::strerror(errno); }

bool NamesAStandardStream(const fs::path& path)
{
    // lexically_normal turns "/dev//stdout" or "/dev/./fd/1" into the plain form before the prefix
    // tests. No symbolic links are followed.
    const std::string text = path.lexically_normal().string();
    for (const char* prefix : {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
        if (text.rfind(prefix, 0) == 0) return true;
    // Covers descriptor links of any process, such as "/proc/1234/fd/1".
    return text.rfind("/proc/", 0) == 0 && text.find("/fd/") != std::string::npos;
}

// The temporary file of the one output being written, removed by the signal handler.
char g_pendingTemp[PATH_MAX + 1];
// Cleared before a new path is copied in and set again after, so the handler never reads a
// half-written path.
std::atomic<bool> g_pendingSet{false};

// The same list is handled by InstallCleanupHandlers and blocked by HoldSignals.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Restores the default action and raises the signal again, so the exit status still reports that
// signal.
extern "C" void RemovePendingAndDie(int signal)
{
    if (g_pendingSet.load()) unlink(g_pendingTemp);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void InstallCleanupHandlers()
{
    // Runs once per process through static initialisation, however many temporaries are created.
    static const bool installed = [] {
        for (int s : kCleanupSignals) {
            struct sigaction old {};
            // A signal the caller ignores (nohup's SIGHUP, say) stays ignored.
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            // sa_flags stays zero, so no SA_RESTART: an interrupted read or write fails with
            // EINTR, which the loops below retry.
            action.sa_handler = RemovePendingAndDie;
            // With an empty mask, only the signal being handled is blocked while the handler runs.
            sigemptyset(&action.sa_mask);
            sigaction(s, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

}  // namespace

FileFacts InspectPath(const fs::path& path)
{
    FileFacts facts;
    struct stat link {};
    // If the name itself cannot be found, every field keeps its default and kind stays Missing.
    if (lstat(path.c_str(), &link) != 0) return facts;
    facts.symlink = S_ISLNK(link.st_mode);
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return facts;  // a dangling link counts as missing
    facts.links = target.st_nlink;
    facts.permissions = target.st_mode & 07777;
    facts.owner = target.st_uid;
    facts.group = target.st_gid;
    // access with W_OK succeeds for root whatever the mode bits. The 0222 test also demands that
    // some write bit is set.
    facts.writable = access(path.c_str(), W_OK) == 0 && (target.st_mode & 0222) != 0;
    // A regular file reached through a stream name, such as /dev/stdout redirected to a file,
    // counts as Special.
    if (S_ISDIR(target.st_mode)) facts.kind = FileKind::Directory;
    else if (S_ISREG(target.st_mode) && !NamesAStandardStream(path)) facts.kind = FileKind::Regular;
    else facts.kind = FileKind::Special;
    return facts;
}

int OpenForReading(const fs::path& path, std::string& error)
{
    // "-" gets a duplicate of standard input, so the caller can close what it was given without
    // closing standard input.
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = ErrnoText();
    return fd;
}

bool IsSeekable(int fd)
{
    struct stat st {};
    // lseek must also succeed; a descriptor can report a seekable type yet refuse to seek.
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && lseek(fd, 0, SEEK_CUR) >= 0;
}

bool IsRewritable(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    // "tool > out.wav" opens out.wav at offset 0 and passes. A descriptor whose position is at 100
    // fails, because offset 0 would not be its first byte.
    return IsSeekable(fd) && flags >= 0 && (flags & O_APPEND) == 0 && lseek(fd, 0, SEEK_CUR) == 0;
}

std::optional<int64_t> SizeOf(int fd)
{
    struct stat st {};
    // Only regular files report a size; a block device gives nullopt.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

int64_t ReadSome(int fd, std::span<uint8_t> bytes, std::string& error)
{
    for (;;) {
        const ssize_t n = read(fd, bytes.data(), bytes.size());
        // A result of 0 (end of input) is returned as it is; EINTR is retried.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = ErrnoText();
        return -1;
    }
}

int OpenForWritingInPlace(const fs::path& path, bool truncate, std::string& error)
{
    // There is no O_CREAT, so a file that does not exist makes the open fail.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) error = ErrnoText();
    return fd;
}

int CreateTempFile(const fs::path& directory, const std::string& stem, fs::path& created, std::string& error)
{
    InstallCleanupHandlers();
    // The name limit is that of the target directory's file system; when it is unknown, 255 is
    // assumed.
    long nameMax = pathconf(directory.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = 255;
    const std::string suffix = ".brelk-XXXXXX";
    // The suffix is 13 bytes, and one more goes to the leading ".". With a limit of 255 that
    // leaves 241 bytes for the stem, and 0 when the limit is smaller.
    const size_t room = static_cast<size_t>(nameMax) > suffix.size() + 1 ? static_cast<size_t>(nameMax) - suffix.size() - 1 : 0;
    std::string pattern = (directory / ("." + CutUtf8(stem, room) + suffix)).string();
    // mkostemp creates the file exclusively, readable only by its owner, with close-on-exec set.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText();
        return -1;
    }
    created = pattern;
    // Only a file that was actually created is recorded for the signal handler.
    WatchTempFile(created);
    return fd;
}

int OpenScratchFile(std::string& error)
{
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    // When no temporary folder can be found, /tmp is used.
    std::string pattern = ((ec ? fs::path("/tmp") : folder) / "brelk-scratch-XXXXXX").string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText() + " in " + fs::path(pattern).parent_path().string();
        return -1;
    }
    // Once unlinked, the file has no name and lives only as long as a descriptor to it stays open.
    unlink(pattern.c_str());
    return fd;
}

void SetPermissions(int fd, const std::optional<FileFacts>& replaced)
{
    if (!replaced) {
        // The umask can only be read by setting it, so it is restored at once.
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
        return;
    }
    // The owner first: a change of owner clears set-user-ID bits, which fchmod puts back.
    // Each part that the process may not change (another user's file) stays the creator's.
    if (fchown(fd, replaced->owner, replaced->group) != 0) (void)fchown(fd, static_cast<uid_t>(-1), replaced->group);
    (void)fchmod(fd, static_cast<mode_t>(replaced->permissions));
}

namespace {

// Writes all of `bytes` through `writeSome` (one write or pwrite call, given how much is
// done), again after an interrupt; false with `error` when it fails or writes nothing.
template <typename WriteSome>
bool WriteLoop(std::span<const uint8_t> bytes, std::string& error, WriteSome writeSome)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeSome(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes counts as a failure, so the loop cannot spin forever on a full
            // device.
            error = n == 0 ? "no room left" : ErrnoText();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, std::span<const uint8_t> bytes, std::string& error)
{
    // Each call continues from `done`, so a partial write is followed by the remainder.
    return WriteLoop(bytes, error, [&](size_t done) { return write(fd, bytes.data() + done, bytes.size() - done); });
}

bool WriteAllAt(int fd, int64_t offset, std::span<const uint8_t> bytes, std::string& error)
{
    return WriteLoop(bytes, error, [&](size_t done) {
        // The offset advances by `done`, so a partial pwrite is followed at the right place; the
        // descriptor's position does not move.
        return pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
}

bool CloseFile(int fd, std::string& error)
{
    if (close(fd) == 0) return true;
    error = ErrnoText();
    return false;
}

bool MoveIntoPlace(const fs::path& from, const fs::path& to, bool replaceExisting, bool& exists, std::string& error)
{
    exists = false;
    if (replaceExisting) {
        // rename replaces an existing target in one step.
        if (rename(from.c_str(), to.c_str()) == 0) return true;
        error = ErrnoText();
        return false;
    }
    // RENAME_NOREPLACE lets the kernel refuse an existing target at the moment of the rename, so a
    // file that has just appeared is not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // File systems without the no-replace rename: a new link fails just the same on an
    // existing name, and the temporary name goes after it.
    if (errno == EINVAL || errno == ENOSYS) {
        // Once the link exists, the temporary name is removed and the target is left as the file's
        // only name.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return true;
        }
    }
    // errno here comes from whichever call failed last, renameat2 or link; EEXIST means the target
    // was already taken.
    exists = errno == EEXIST;
    error = ErrnoText();
    return false;
}

void WatchTempFile(const fs::path& path)
{
    const std::string text = path.string();
    // A path too long for the buffer is not recorded.
    if (text.size() >= sizeof g_pendingTemp) return;
    g_pendingSet.store(false);
    std::memcpy(g_pendingTemp, text.c_str(), text.size() + 1);
    g_pendingSet.store(true);
}

// The file itself stays; the handler simply stops removing it.
void ForgetTempFile() { g_pendingSet.store(false); }

namespace {

sigset_t CleanupSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void HoldSignals()
{
    const sigset_t set = CleanupSignalSet();
    // Blocked signals are not lost but stay pending. ReleaseSignals delivers them, and the handler
    // then removes the watched temporary.
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseSignals()
{
    const sigset_t set = CleanupSignalSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool RedrawsLines(int fd)
{
    const char* term = std::getenv("TERM");
    // A TERM that is unset or empty counts as one that cannot redraw, just as "dumb" does.
    return IsTerminal(fd) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool IsStandardOutput(const fs::path& path)
{
    if (path == "-") return true;
    struct stat named {}, out {};
    if (stat(path.c_str(), &named) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
    // The same device and inode mean the same file: "tool > out.wav" with the path out.wav gives
    // true.
    return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

int64_t ReadSomeAt(int fd, int64_t offset, std::span<uint8_t> bytes, std::string& error)
{
    for (;;) {
        // pread reads at `offset` without moving the descriptor's position; EINTR is retried.
        const ssize_t n = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = ErrnoText();
        return -1;
    }
}

// On POSIX, standard streams already pass bytes unchanged, so nothing is set up.
void SetUpConsole() {}

// The arguments are copied byte for byte.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Success only when fwrite accepted every byte.
bool WriteText(std::FILE* stream, const char* text, size_t bytes) { return std::fwrite(text, 1, bytes, stream) == bytes; }

uint32_t ConsoleProcessCount() { return 0; }

uint16_t UserUiLanguage() { return 0; }

void WaitForKeyPress() {}
