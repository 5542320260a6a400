// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/output_file.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "cli/platform/errors.h"
#include "cli/platform/system.h"
#include "cli/platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// 64 KiB: both the buffered size at which write() flushes and the chunk CopyInto moves per read.
constexpr size_t kBufferBytes = 1 << 16;
// Process-wide default taken by OutputFile's default argument; Refuse until SetOverwriteRule is
// called, which main does once after parsing -y and -n.
Overwrite g_overwriteRule = Overwrite::Refuse;

// Copies the finished temporary file into the target, keeping the target's inode. Returns
// the problem when it fails, with `touched` set once the target has been cut.
std::optional<std::string> CopyInto(const fs::path& from, const fs::path& to, bool& touched)
{
    // touched stays false through every failure before the target is opened for rewriting, so the
    // caller knows the old target is still whole and the temporary file is not the only complete
    // output.
    touched = false;
    std::string error;
    const int in = OpenForReading(from, error);
    if (in < 0) return "cannot read the finished output back (" + error + ")";
    const int out = OpenForWritingInPlace(to, true, error);
    if (out < 0) {
        CloseFile(in, error);
        return "cannot rewrite the file (" + error + ")";
    }
    touched = true;
    std::vector<uint8_t> chunk(kBufferBytes);
    bool ok = true;
    for (;;) {
        const int64_t n = ReadSome(in, chunk, error);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)), error)) {
            ok = false;
            break;
        }
    }
    // Both descriptors are closed whatever happened. An error closing the input is never reported,
    // and one closing the output only when the copy itself went well, so the message carries the
    // first failure.
    std::string closeError;
    CloseFile(in, closeError);
    if (!CloseFile(out, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    if (!ok) return "cannot write (" + error + ")";
    return std::nullopt;
}

// The file a chain of symbolic links ends at, whether it exists or not (a link may lead
// to a file yet to be made); `path` itself when it is no link or the chain loops.
fs::path FollowLinks(const fs::path& path)
{
    constexpr int kMostLinks = 40;  // as the kernel's own limit on a path's links
    fs::path at = path;
    for (int i = 0; i < kMostLinks; ++i) {
        std::error_code ec;
        // symlink_status does not follow the link, so a link to a file not yet made still counts
        // as a link; the chain ends at the first path that is no link or cannot be inspected.
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return path;
        // A relative link target is resolved from the link's own directory: dir/out.wav pointing
        // to ../keep/out.wav gives dir/../keep/out.wav, left unnormalised.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

}  // namespace

void SetOverwriteRule(Overwrite rule) { g_overwriteRule = rule; }
Overwrite OverwriteRule() { return g_overwriteRule; }

void CheckOutputName(const fs::path& target, std::initializer_list<const char*> extensions, const std::string& what)
{
    if (target.empty()) throw UsageError("the output name is empty");
    // "-" is never inspected; it and existing devices and FIFOs skip the extension test, while
    // regular files and missing names must pass it.
    const FileKind kind = target == "-" ? FileKind::Special : InspectPath(target).kind;
    if (kind == FileKind::Special) return;
    if (kind == FileKind::Directory)
        throw UsageError(DisplayName(PathToUtf8(target)) + ": is a directory; give the output a file name in it");
    // extension() keeps the dot and only the last one, lowered byte by byte in ASCII: "Take.WAV"
    // gives ".wav" and "a.tar.gz" gives ".gz"; a name without a dot gives "", which matches none
    // of the lists main passes.
    std::string ext = PathToUtf8(target.extension());
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string names;
    for (const char* allowed : extensions) {
        if (ext == allowed) return;
        names += names.empty() ? "" : ", ";
        names += allowed;
    }
    throw UsageError(DisplayName(PathToUtf8(target)) + ": brelk writes " + what + " here; give the output a name ending in " +
                     names);
}

OutputFile::OutputFile(fs::path target, Overwrite overwrite) : target_(std::move(target))
{
    std::string error;
    if (target_ == "-") {
        mode_ = Mode::StandardOutput;
        fd_ = kStandardOutput;
        seekable_ = IsRewritable(fd_);
        return;
    }
    const FileFacts facts = InspectPath(target_);
    switch (facts.kind) {
    case FileKind::Directory:
        throw OutputError(name(), "is a directory");
    case FileKind::Special:
        mode_ = Mode::Special;
        fd_ = OpenForWritingInPlace(target_, false, error);
        if (fd_ < 0) throw OutputError(name(), "cannot open for writing (" + error + ")");
        seekable_ = IsRewritable(fd_);
        return;
    case FileKind::Regular:
        if (overwrite != Overwrite::Replace)
            throw OutputError(name(), "already exists; not replaced (give -y to replace it)");
        if (!facts.writable)
            throw OutputError(name(), "is read-only; not replaced (make it writable first if it is to go)");
        // With more than one hard link, putting a new file in place would leave the other names on
        // the old data, so commit rewrites the shared file through copyIntoTarget instead.
        copyIntoTarget_ = facts.links > 1;
        break;
    case FileKind::Missing:
        break;
    }
    // Also kept for a missing target: MoveIntoPlace gets it at commit, when a file may have taken
    // the name meanwhile.
    replaceExisting_ = overwrite == Overwrite::Replace;
    // Through a symbolic link the file it leads to is replaced (or made), and the link stays.
    replaced_ = facts.symlink ? FollowLinks(target_) : target_;
    // The temporary file is made beside the file it replaces, so the final move stays in one
    // directory; a bare file name means the current directory.
    const fs::path dir = replaced_.has_parent_path() ? replaced_.parent_path() : fs::path(".");
    fd_ = CreateTempFile(dir, PathToUtf8(replaced_.filename()), temp_, error);
    if (fd_ < 0) throw OutputError(name(), "cannot create a file in " + DisplayName(PathToUtf8(dir)) + " (" + error + ")");
    SetPermissions(fd_, facts.kind == FileKind::Regular ? std::optional<FileFacts>(facts) : std::nullopt);
    seekable_ = true;
}

OutputFile::~OutputFile()
{
    if (mode_ == Mode::StandardOutput) return;
    std::string error;
    if (fd_ >= 0) CloseFile(fd_, error);
    // Removed only when never put in place and not the sole complete output; the error_code form
    // of remove cannot throw out of the destructor, and a failed removal is ignored.
    if (mode_ == Mode::Temporary && !committed_ && !keepTemp_) {
        ForgetTempFile();
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

std::string OutputFile::name() const { return target_ == "-" ? "standard output" : DisplayName(PathToUtf8(target_)); }

void OutputFile::flush()
{
    std::string error;
    if (!WriteAll(fd_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()), error))
        throw OutputError(name(), "cannot write (" + error + ")");
    buffer_.clear();
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Bytes wait in the buffer until it reaches 64 KiB, so a writer using fd() directly must call
    // flush() first or the order on disk breaks.
    if (buffer_.size() >= kBufferBytes) flush();
}

void OutputFile::writeAt(int64_t offset, std::span<const uint8_t> bytes)
{
    // Flushing first puts every appended byte on disk, so the positional write sees the file as
    // appended so far.
    flush();
    std::string error;
    if (!WriteAllAt(fd_, offset, bytes, error)) throw OutputError(name(), "cannot write (" + error + ")");
}

void OutputFile::shiftTail(int64_t from, int64_t end, int64_t by)
{
    if (!seekable_) throw OutputError(name(), "cannot make room for a longer header in an output that cannot be rewritten");
    flush();
    std::vector<uint8_t> chunk(1 << 20);
    std::string error;
    // Copies back to front in 1 MiB chunks so that, with a positive `by`, no byte is overwritten
    // before it has been read. With from 44, end 2 MiB + 44 and by 36, the chunk [1 MiB + 44, 2
    // MiB + 44) moves first, then [44, 1 MiB + 44) to 80; bytes 44 to 79 keep their old contents
    // for the longer header.
    for (int64_t stop = end; stop > from;) {
        const int64_t start = std::max<int64_t>(from, stop - static_cast<int64_t>(chunk.size()));
        const auto span = std::span<uint8_t>(chunk.data(), static_cast<size_t>(stop - start));
        if (ReadSomeAt(fd_, start, span, error) != static_cast<int64_t>(span.size()))
            throw OutputError(name(), "cannot read the output back (" + (error.empty() ? "short read" : error) + ")");
        if (!WriteAllAt(fd_, start + by, span, error)) throw OutputError(name(), "cannot write (" + error + ")");
        stop = start;
    }
}

void OutputFile::commit()
{
    flush();
    std::string error;
    if (mode_ == Mode::StandardOutput) {
        committed_ = true;
        return;
    }
    // fd_ is set to -1 before closing, so the destructor never closes it again, even when the
    // close fails and this throws.
    const int fd = fd_;
    fd_ = -1;
    if (!CloseFile(fd, error)) throw OutputError(name(), "cannot write (" + error + ")");
    if (mode_ == Mode::Special) {
        committed_ = true;
        return;
    }
    if (copyIntoTarget_) {
        copyIntoTarget();
    } else if (bool exists = false; !MoveIntoPlace(temp_, replaced_, replaceExisting_, exists, error)) {
        // A file that took the name during the run is someone's work: never replaced
        // without -y. The finished output stays where it is, and the message says where.
        if (exists) {
            // Kept and forgotten so neither the destructor nor signal handling removes it; it now
            // holds the finished output, and the message names it.
            keepTemp_ = true;
            ForgetTempFile();
            throw OutputError(name(), "appeared while brelk was writing it; not replaced (give -y to replace it). "
                                      "The finished output is in " + DisplayName(PathToUtf8(temp_)));
        }
        throw OutputError(name(), "cannot put the file in place (" + error + ")");
    }
    ForgetTempFile();
    committed_ = true;
}

void OutputFile::copyIntoTarget()
{
    // From the moment the target is cut until the copy is whole, the finished temporary
    // file is the only complete output: no signal may remove it, and a failed copy keeps it.
    HoldSignals();
    bool touched = false;
    const std::optional<std::string> problem = CopyInto(temp_, replaced_, touched);
    // A successful copy forgets the file so it can be removed next; a copy that cut the target
    // forgets and keeps it as the only complete output. A copy that failed before the cut leaves
    // it registered, and the destructor removes it, since the target is intact.
    if (!problem || touched) ForgetTempFile();
    if (problem && touched) keepTemp_ = true;
    if (!problem) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    ReleaseSignals();
    if (!problem) return;
    if (!touched) throw OutputError(name(), *problem);
    throw OutputError(name(), *problem + "; the file is cut short, and the complete output is in " +
                                  DisplayName(PathToUtf8(temp_)));
}
