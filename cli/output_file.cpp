/*
 * Writes an output through a temporary file and puts it in place. The constructor creates the
 * temporary with mkstemp and records its path in a global buffer that the signal handler reads.
 * write gathers bytes in buffer_ and passes them to the descriptor in batches. commit flushes,
 * closes and renames the file. The destructor of an OutputFile that was never committed closes and
 * deletes the temporary. Each new OutputFile overwrites the recorded path.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/errors.h"

namespace {

// The temporary file of the one output being written, removed by the signal handler.
char g_pendingTemp[4096];
// Set only after the path has been fully copied. Cleared after the rename and before the
// destructor's removal, so the handler only unlinks a temporary that still exists under that name.
std::atomic<bool> g_pendingSet{false};

// Restores the default action and raises the signal again, so the process still ends the way that
// signal would have ended it.
extern "C" void RemovePendingAndExit(int signal)
{
    if (g_pendingSet.load()) unlink(g_pendingTemp);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void InstallCleanupHandlers()
{
    // A function-local static is initialised once, so building many OutputFiles installs the
    // handlers only once.
    static const bool installed = [] {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, RemovePendingAndExit);
        return true;
    }();
    (void)installed;
}

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target))
{
    // A bare name such as "out.wav" has no parent path, so its temporary goes in ".".
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) throw InputError(name(), "is a directory");
    // For "music/out.wav" the pattern is "music/.out.wav.brelk-XXXXXX". mkstemp rewrites the X's
    // in place, which is why it needs the mutable data().
    std::string pattern = (dir / ("." + target_.filename().string() + ".brelk-XXXXXX")).string();
    InstallCleanupHandlers();
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) throw InputError(name(), "cannot create a file in " + dir.string() + " (" + ErrnoText() + ")");
    temp_ = pattern;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    // A path that does not fit in the buffer together with its terminator is not recorded. Only
    // the destructor can then remove that temporary.
    if (pattern.size() < sizeof g_pendingTemp) {
        std::memcpy(g_pendingTemp, pattern.c_str(), pattern.size() + 1);
        g_pendingSet.store(true);
    }
}

OutputFile::~OutputFile()
{
    if (committed_) return;
    // Cleared first, so a signal arriving during the cleanup does not unlink the file a second
    // time.
    g_pendingSet.store(false);
    if (fd_ >= 0) close(fd_);
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
}

void OutputFile::flushBuffer()
{
    size_t done = 0;
    while (done < buffer_.size()) {
        // write may take only part of the buffer, so the loop continues from `done`. A result of
        // zero or below, other than EINTR, throws.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw InputError(name(), "cannot write (" + ErrnoText() + ")");
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // 1u << 16 is 65536 bytes. Smaller writes only accumulate.
    if (buffer_.size() >= (1u << 16)) flushBuffer();
}

void OutputFile::commit()
{
    flushBuffer();
    // close can report an error left by an earlier write. fd_ becomes -1 on both paths, so the
    // destructor never closes it again.
    if (close(fd_) != 0) {
        fd_ = -1;
        throw InputError(name(), "cannot write (" + ErrnoText() + ")");
    }
    fd_ = -1;
    std::error_code ec;
    // The temporary sits in the target's directory, so the rename replaces the target in one step.
    // If it fails, committed_ stays false and the destructor deletes the temporary.
    std::filesystem::rename(temp_, target_, ec);
    if (ec) throw InputError(name(), "cannot replace the file (" + ec.message() + ")");
    g_pendingSet.store(false);
    committed_ = true;
}
