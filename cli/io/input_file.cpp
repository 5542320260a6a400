// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/input_file.h"

#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/platform/system.h"
#include "cli/platform/utf8_path.h"

// Messages name standard input for "-"; any other path is converted to UTF-8 and escaped by
// DisplayName, the same form OutputFile::name gives outputs.
std::string InputName(const std::filesystem::path& path)
{
    return path == "-" ? "standard input" : DisplayName(PathToUtf8(path));
}

int OpenInput(const std::filesystem::path& path, const std::string& name, const char* what)
{
    // "-" is taken as Special without touching the file system, so it is never reported missing or
    // a directory; devices and FIFOs also go straight to the open.
    const FileFacts facts = path == "-" ? FileFacts{FileKind::Special} : InspectPath(path);
    if (facts.kind == FileKind::Missing) throw InputError(name, "no such file");
    if (facts.kind == FileKind::Directory) throw InputError(name, std::string("is a directory, not ") + what);
    std::string error;
    // Opened here rather than by libsndfile, which cannot take paths over 1 KiB.
    const int fd = OpenForReading(path, error);
    if (fd < 0) throw InputError(name, "cannot open (" + error + ")");
    return fd;
}
