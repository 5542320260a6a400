#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the release files make package leaves in dist/: the zip's file list; each
program's machine type, kind and imports (only system DLLs, and Brelk_faadlib2.dll for
Brelk.auf alone); their version resources; the guides' encoding and content; the source
packages against their .dsc; the source tarball and the SHA-256 list.

    check_package.py DIST_DIR VERSION
"""
import hashlib
import io
import os
import re
import struct
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pe import FAAD_DLL, IMAGE_FILE_DLL, IMAGE_FILE_MACHINE_I386, PeFile, SYSTEM_DLLS  # noqa: E402
from checks import check, summary  # noqa: E402

SYSTEM = SYSTEM_DLLS | {"shell32.dll"}
LIBRARIES = {"faad2": "COPYING", "libsndfile": "COPYING", "flac": "COPYING.Xiph", "libogg": "COPYING",
             "ffmpeg": "COPYING.LGPLv2.1", "zlib": "LICENSE"}
SUBSYSTEM_CONSOLE = 3
RT_VERSION = 16


def version_resource(pe):
    """The first RT_VERSION resource's bytes, or None."""
    rva, _ = pe.directory[2]
    if not rva:
        return None

    def entries(at):
        named, ids = struct.unpack_from("<HH", pe.data, pe.offset(at) + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", pe.data, pe.offset(at) + 16 + 8 * i)
            yield ident, target

    for ident, target in entries(rva):
        if ident != RT_VERSION or not target & 0x80000000:
            continue
        node = rva + (target & 0x7FFFFFFF)
        while True:  # name, then language: take the first of each
            _, target = next(entries(node))
            if not target & 0x80000000:
                data_rva, size = struct.unpack_from("<II", pe.data, pe.offset(rva + target))
                return pe.data[pe.offset(data_rva):pe.offset(data_rva) + size]
            node = rva + (target & 0x7FFFFFFF)
    return None


def version_strings(blob):
    """(fixed file version as a tuple, {string name: value}) of a VS_VERSIONINFO."""
    strings = {}
    fixed = None

    def node(at):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = at + length
        key_end = at + 6
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if kind == 1:
            value = blob[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
            strings[key] = value
            value_end = value_at + 2 * value_length
        else:
            if key == "VS_VERSION_INFO" and value_length >= 52:
                ms, ls = struct.unpack_from("<II", blob, value_at + 8)
                fixed = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
            value_end = value_at + value_length
        child = (value_end + 3) & ~3
        while child < end:
            child_length = struct.unpack_from("<H", blob, child)[0]
            if child_length == 0:
                break
            node(child)
            child = (child + child_length + 3) & ~3

    node(0)
    return fixed, strings


def check_program(path, name, version, faad_version):
    pe = PeFile(path)
    check(pe.machine == IMAGE_FILE_MACHINE_I386, "%s: 32-bit x86 (machine %#x)" % (name, pe.machine))
    is_dll = pe.characteristics & IMAGE_FILE_DLL != 0
    check(is_dll == (name != "brelk.exe"), "%s: %s" % (name, "a DLL" if name != "brelk.exe" else "a program"))
    if name == "brelk.exe":
        subsystem = struct.unpack_from("<H", pe.data, struct.unpack_from("<I", pe.data, 0x3C)[0] + 24 + 68)[0]
        check(subsystem == SUBSYSTEM_CONSOLE, "brelk.exe: console program (subsystem %d)" % subsystem)
    imports = sorted(pe.imports())
    allowed = SYSTEM | ({FAAD_DLL.lower()} if name == "Brelk.auf" else set())
    check(all(d.lower() in allowed for d in imports), "%s: imports only %s (%s)" % (
        name, "system DLLs and " + FAAD_DLL if name == "Brelk.auf" else "system DLLs", ", ".join(imports)))
    blob = version_resource(pe)
    if not check(blob is not None, "%s: has a version resource" % name):
        return
    fixed, strings = version_strings(blob)
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(fixed == numbers[:4], "%s: file version %s (%s)" % (name, ".".join(map(str, numbers[:4])), fixed))
    check(strings.get("ProductName") == "Brelk", "%s: product Brelk (%s)" % (name, strings.get("ProductName")))
    check(strings.get("ProductVersion") == version and strings.get("FileVersion") == version,
          "%s: product and file version %s (%s, %s)" % (name, version, strings.get("ProductVersion"),
                                                      strings.get("FileVersion")))
    check("GPL-2.0-or-later" in strings.get("LegalCopyright", "") and strings.get("License") == "GPL-2.0-or-later",
          "%s: license GPL-2.0-or-later (%s)" % (name, strings.get("LegalCopyright")))
    check(strings.get("OriginalFilename") == name, "%s: original file name (%s)" % (name, strings.get("OriginalFilename")))
    check(bool(strings.get("FileDescription")), "%s: description %r" % (name, strings.get("FileDescription")))
    if name == FAAD_DLL:
        check("FAAD2 %s " % faad_version in strings.get("FileDescription", ""),
              "%s: built from the FAAD2 %s whose source is packaged" % (name, faad_version))
        check("Code from FAAD2 is copyright (c) Nero AG, www.nero.com" in strings.get("LegalCopyright", ""),
              "%s: FAAD2's required copyright message" % name)


def check_guide(name, data, version):
    check(data.startswith(b"\xef\xbb\xbf"), "%s: starts with the UTF-8 byte order mark" % name)
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, "%s: valid UTF-8 (%s)" % (name, e))
        return
    check("\n" in text and text.count("\n") == text.count("\r\n") and text.count("\r") == text.count("\r\n"),
          "%s: CRLF line ends only (%d lines)" % (name, text.count("\r\n")))
    needed = ["Brelk %s" % version, "Brelk.auf", "Brelk_faadlib2.dll", "保存時もデコードする", "brelk wrap",
              "brelk extract", "-y", "brelk.exe", "shell:sendto", ".carrier.wav", "ffmpeg", "COPYING", "GPL-2.0-or-later", "Code from FAAD2 is copyright (c) Nero AG"]
    if name.endswith("-ja.txt"):
        needed += ["プラグイン", "フィルタが現れないとき"]
    else:
        needed += ["When the filter does not appear"]
    missing = [n for n in needed if n not in text]
    check(not missing, "%s: covers the plug-in files, the check box, the workflow, the overwrite rule, the license (missing: %s)" %
          (name, missing))


def check_source_package(files, package, license_file):
    dscs = [n for n in files if n.endswith(".dsc")]
    if not check(len(dscs) == 1, "source/%s: one Debian source package (%s)" % (package, dscs)):
        return None
    dsc = files[dscs[0]].decode("utf-8")
    sums = re.findall(r"^ ([0-9a-f]{64}) \d+ (\S+)$", dsc.split("Checksums-Sha256:")[1], re.M)
    bad = [f for s, f in sums if f not in files or hashlib.sha256(files[f]).hexdigest() != s]
    check(sums and not bad, "source/%s: %s with every file it lists, SHA-256 as listed (%s)" %
          (package, dscs[0], ", ".join(f for _, f in sums)))
    check(license_file in files and len(files[license_file]) > 500, "source/%s: license %s" % (package, license_file))
    extra = set(files) - {f for _, f in sums} - {dscs[0], license_file}
    check(not extra, "source/%s: nothing else (%s)" % (package, sorted(extra)))
    version = re.search(r"^Version: (\S+)$", dsc, re.M).group(1)
    return version.split(":")[-1].rsplit("-", 1)[0].split("+")[0]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    dist, version = sys.argv[1:]
    stem = "Brelk-%s" % version
    zip_path = os.path.join(dist, "%s-win32.zip" % stem)
    src_path = os.path.join(dist, "%s-src.tar.gz" % stem)
    sums_path = os.path.join(dist, "%s-SHA256SUMS.txt" % stem)
    for p in (zip_path, src_path, sums_path):
        if not check(os.path.isfile(p), "%s exists (make package)" % p):
            return 1

    sums = dict(reversed(line.split("  ", 1)) for line in open(sums_path).read().splitlines())
    check(sorted(sums) == sorted([os.path.basename(zip_path), os.path.basename(src_path)]) and all(
        hashlib.sha256(open(os.path.join(dist, n), "rb").read()).hexdigest() == s for n, s in sums.items()),
        "%s: the SHA-256 of the zip and the source tarball" % os.path.basename(sums_path))

    with zipfile.ZipFile(zip_path) as z:
        check(z.testzip() is None, "the zip's entries are intact")
        files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    top = "%s-win32/" % stem
    check(all(n.startswith(top) for n in files), "every entry inside %s" % top)
    files = {n[len(top):]: d for n, d in files.items() if n.startswith(top)}
    base = {"Brelk.auf", FAAD_DLL, "brelk.exe", "README-ja.txt", "README-en.txt", "COPYING",
            "source/SOURCES.txt", "source/%s-src.tar.gz" % stem}
    present_libraries = {n.split("/")[1] for n in files if n.count("/") == 2 and n.startswith("source/")}
    check(base <= set(files) and present_libraries == set(LIBRARIES),
          "file list: the three programs, two guides, COPYING, source/ with Brelk's source and %s (missing: %s)" %
          (", ".join(sorted(LIBRARIES)), sorted(base - set(files)) + sorted(set(LIBRARIES) - present_libraries)))
    outside = sorted(n for n in files if n not in base and not any(n.startswith("source/%s/" % p) for p in LIBRARIES))
    check(not outside, "nothing else in the zip (%s)" % outside)

    upstream = {}
    for package, license_file in LIBRARIES.items():
        prefix = "source/%s/" % package
        upstream[package] = check_source_package(
            {n[len(prefix):]: d for n, d in files.items() if n.startswith(prefix)}, package, license_file)

    with tempfile.TemporaryDirectory() as tmp:
        for name in ("Brelk.auf", FAAD_DLL, "brelk.exe"):
            if name in files:
                path = os.path.join(tmp, name)
                with open(path, "wb") as f:
                    f.write(files[name])
                check_program(path, name, version, upstream.get("faad2"))

    for name in ("README-ja.txt", "README-en.txt"):
        if name in files:
            check_guide(name, files[name], version)
    copying = files.get("COPYING", b"")
    check(b"GNU GENERAL PUBLIC LICENSE" in copying[:200] and b"Version 2, June 1991" in copying[:300],
          "COPYING: the GNU GPL, version 2")

    src = open(src_path, "rb").read()
    check(files.get("source/%s-src.tar.gz" % stem) == src, "source/: the same source tarball as beside the zip")
    with tarfile.open(fileobj=io.BytesIO(src)) as tar:
        names = set(tar.getnames())
    wanted = {"%s/%s" % (stem, n) for n in ("COPYING", "CMakeLists.txt", "README.md", "cli/main.cpp",
                                             "plugin/process_audio.cpp", "cmake/sndfile_win32.cmake")}
    check(wanted <= names, "%s-src.tar.gz: the project's source under %s/ (%d files)" % (stem, stem, len(names)))

    return summary("PACKAGE CHECKS")


if __name__ == "__main__":
    sys.exit(main())
