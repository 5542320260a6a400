#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads the Windows build's PE files and checks what the host and Windows see of them:
Brelk.auf is a 32-bit x86 DLL exporting exactly GetFilterTable (ordinal 1) and
ExtractDecode1QEB (ordinal 3, returning with `ret 0x10`), importing FAAD2 from
Brelk_faadlib2.dll by ordinal only and otherwise only system DLLs; Brelk_faadlib2.dll
exports FAAD2's functions at the ordinals the module binds.

    check_pe.py Brelk.auf Brelk_faadlib2.dll [OBJDUMP]
"""
import struct
import subprocess
import sys

from checks import check, summary

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
FAAD_DLL = "Brelk_faadlib2.dll"
FAAD_ORDINALS = {1: "NeAACDecOpen", 2: "NeAACDecGetCurrentConfiguration", 3: "NeAACDecSetConfiguration",
                 4: "NeAACDecInit", 6: "NeAACDecDecode", 7: "NeAACDecClose"}
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B

class PeFile:
    def __init__(self, path):
        self.path = path
        self.data = open(path, "rb").read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(path + ": no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(path + ": no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic != PE32_MAGIC:
            raise ValueError(path + ": not PE32 (magic %#x)" % self.magic)
        self.image_base = struct.unpack_from("<I", d, opt + 28)[0]
        directories = struct.unpack_from("<I", d, opt + 92)[0]
        self.directory = [struct.unpack_from("<II", d, opt + 96 + 8 * i) for i in range(directories)]
        self.sections = []
        at = opt + optional_size
        for _ in range(sections):
            name, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", d, at)
            self.sections.append((rva, max(vsize, raw_size), raw_at, raw_size))
            at += 40

    def offset(self, rva):
        for start, size, raw_at, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise ValueError("RVA %#x lies in uninitialised data" % rva)
                return raw_at + rva - start
        raise ValueError("RVA %#x outside every section" % rva)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def exports(self):
        """(DLL name, {ordinal: RVA or 0}, {name: ordinal})"""
        rva, size = self.directory[0]
        if not rva:
            return None, {}, {}
        _, _, _, _, name_rva, base, functions, names, functions_rva, names_rva, ordinals_rva = \
            struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        addresses = {base + i: self.u32(functions_rva + 4 * i) for i in range(functions)}
        named = {self.text(self.u32(names_rva + 4 * i)): base + self.u16(ordinals_rva + 2 * i) for i in range(names)}
        forwarded = [o for o, a in addresses.items() if rva <= a < rva + size]
        if forwarded:
            raise ValueError("forwarded exports at ordinals %s" % forwarded)
        return self.text(name_rva), addresses, named

    def imports(self):
        """{DLL name: [ordinal (int) or name (str), ...]}"""
        rva, _ = self.directory[1]
        result = {}
        while rva:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not name_rva:
                break
            entries = []
            table = lookup or thunks
            while True:
                entry = self.u32(table)
                if entry == 0:
                    break
                entries.append(entry & 0xFFFF if entry & 0x80000000 else self.text(entry + 2))
                table += 4
            result[self.text(name_rva)] = entries
            rva += 20
        return result


def first_return(objdump, pe, rva):
    """The first return instruction at or after the function at `rva`, as objdump shows it."""
    start = pe.image_base + rva
    out = subprocess.run([objdump, "-d", "--start-address=%#x" % start, "--stop-address=%#x" % (start + 4096),
                          pe.path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[2].split()[:1] == ["ret"]:
            return " ".join(fields[2].split())
    return None


def check_image(pe, name):
    check(pe.machine == IMAGE_FILE_MACHINE_I386, "%s: machine i386 (%#x)" % (name, pe.machine))
    check(pe.characteristics & IMAGE_FILE_DLL != 0, "%s: is a DLL" % name)
    imports = pe.imports()
    others = sorted(d for d in imports if d.lower() != FAAD_DLL.lower())
    check(all(d.lower() in SYSTEM_DLLS for d in others),
          "%s: imports only system DLLs besides %s (%s)" % (name, FAAD_DLL, ", ".join(others)))
    return imports


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    objdump = sys.argv[3] if len(sys.argv) == 4 else "i686-w64-mingw32-objdump"

    module = PeFile(sys.argv[1])
    imports = check_image(module, "Brelk.auf")
    dll_name, addresses, named = module.exports()
    check(dll_name == "Brelk.auf", "Brelk.auf: export directory names Brelk.auf (%s)" % dll_name)
    check(named == {"GetFilterTable": 1, "ExtractDecode1QEB": 3},
          "Brelk.auf: exports exactly GetFilterTable @1 and ExtractDecode1QEB @3 by name (%s)" % named)
    live = {o for o, a in addresses.items() if a}
    check(live == {1, 3}, "Brelk.auf: ordinals 1 and 3 only, ordinal 2 vacant (%s)" % sorted(live))
    check(addresses.get(1) != addresses.get(3), "Brelk.auf: two different entries")
    faad = next((v for k, v in imports.items() if k.lower() == FAAD_DLL.lower()), None)
    check(faad is not None and [k for k in imports if k.lower() == FAAD_DLL.lower()] == [FAAD_DLL],
          "Brelk.auf: imports from \"%s\"" % FAAD_DLL)
    faad = faad or []
    check(all(isinstance(e, int) for e in faad), "Brelk.auf: %s imported by ordinal only (%s)" % (FAAD_DLL, faad))
    check(sorted(e for e in faad if isinstance(e, int)) == sorted(FAAD_ORDINALS),
          "Brelk.auf: %s ordinals are 1, 2, 3, 4, 6, 7" % FAAD_DLL)
    if addresses.get(3) and addresses.get(1):
        extract_ret = first_return(objdump, module, addresses[3])
        check(extract_ret == "ret $0x10", "Brelk.auf: ExtractDecode1QEB returns with ret 0x10 (%s)" % extract_ret)
        table_ret = first_return(objdump, module, addresses[1])
        check(table_ret == "ret", "Brelk.auf: GetFilterTable returns with a plain ret, cdecl (%s)" % table_ret)

    decoder = PeFile(sys.argv[2])
    check_image(decoder, FAAD_DLL)
    dll_name, addresses, named = decoder.exports()
    check(dll_name == FAAD_DLL, "%s: export directory names %s (%s)" % (FAAD_DLL, FAAD_DLL, dll_name))
    for ordinal, function in sorted(FAAD_ORDINALS.items()):
        check(named.get(function) == ordinal and addresses.get(ordinal, 0) != 0,
              "%s: %s at ordinal %d (%s)" % (FAAD_DLL, function, ordinal, named.get(function)))

    return summary("CHECKS")


if __name__ == "__main__":
    sys.exit(main())
