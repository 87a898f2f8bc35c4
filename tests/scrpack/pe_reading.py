#!/usr/bin/python3
"""Reads a Windows program with pefile, a parser independent of this project,
and fails on anything a loader or a signing tool would stumble over.

    pe_reading.py FILE [--version A.B.C] [--signed]

Checks: a 32-bit x86 PE32 that pefile parses without a warning; sections in
order, aligned and contiguous, the image size their end; every data directory
inside one section, in its loaded and its stored bytes; with --signed, the
certificate table after the sections, aligned, ending the file, and the
checksum right; with --version A.B.C, the version resource's fixed version and
its ProductVersion and FileVersion strings, A.B.C.0.
"""
import sys

import pefile

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def check_sections(pe):
    opt = pe.OPTIONAL_HEADER
    sections = pe.sections
    check(len(sections) > 0, "has sections")
    expected_va = align_up(opt.SizeOfHeaders, opt.SectionAlignment)
    raw_end = opt.SizeOfHeaders
    for s in sections:
        name = s.Name.rstrip(b"\0").decode("ascii", "replace")
        check(s.VirtualAddress == expected_va,
              f"{name}: at 0x{s.VirtualAddress:x}, where the one before ends (0x{expected_va:x})")
        expected_va = align_up(s.VirtualAddress + max(s.Misc_VirtualSize, 1), opt.SectionAlignment)
        if s.SizeOfRawData:
            check(s.PointerToRawData % opt.FileAlignment == 0 and s.PointerToRawData >= raw_end,
                  f"{name}: stored at 0x{s.PointerToRawData:x}, aligned, after 0x{raw_end:x}")
            raw_end = s.PointerToRawData + s.SizeOfRawData
    check(opt.SizeOfImage == expected_va,
          f"image size 0x{opt.SizeOfImage:x} is where the sections end (0x{expected_va:x})")
    return raw_end


def section_holding(pe, rva, size):
    for s in pe.sections:
        loaded = s.Misc_VirtualSize or s.SizeOfRawData
        if s.VirtualAddress <= rva and rva + size <= s.VirtualAddress + min(loaded, s.SizeOfRawData):
            return s
    return None


def check_directories(pe, raw_end, file_size, signed):
    security = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
    for index, d in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY):
        if d.VirtualAddress == 0 and d.Size == 0:
            continue
        name = d.name.replace("IMAGE_DIRECTORY_ENTRY_", "")
        if index == security:
            continue
        s = section_holding(pe, d.VirtualAddress, d.Size)
        where = s.Name.rstrip(b"\0").decode("ascii", "replace") if s else "no section"
        check(s is not None, f"{name} (0x{d.VirtualAddress:x}, {d.Size} bytes) inside {where}")
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[security]
    if signed:
        check(table.Size > 0, "a certificate table")
        check(table.VirtualAddress >= raw_end and table.VirtualAddress % 8 == 0,
              f"certificate table at {table.VirtualAddress}, 8-aligned, after the sections ({raw_end})")
        check(table.VirtualAddress + table.Size == file_size,
              f"certificate table ends the file ({table.VirtualAddress} + {table.Size} = {file_size})")
    else:
        check(table.Size == 0, "no certificate table")


def check_version(pe, version):
    want = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    got = None
    if fixed is not None:
        got = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    check(got == want, f"fixed file version {got}, wanted {want}")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update(table.entries)
    dotted = ".".join(str(p) for p in want)
    for key in (b"ProductVersion", b"FileVersion"):
        got_text = strings.get(key, b"").decode("utf-8", "replace")
        check(got_text == dotted, f"{key.decode()} string {got_text!r}, wanted {dotted!r}")


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    path = args[0]
    version = args[args.index("--version") + 1] if "--version" in args else None
    signed = "--signed" in args
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    check(not pe.get_warnings(), f"pefile reads it without warnings {pe.get_warnings()}")
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], "x86 (32-bit)")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE, "PE32 optional header")
    raw_end = check_sections(pe)
    check_directories(pe, raw_end, len(data), signed)
    if signed:  # the signing tool writes it; Windows checks it of drivers only
        check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
              f"checksum 0x{pe.OPTIONAL_HEADER.CheckSum:x} right (0x{pe.generate_checksum():x})")
    if version:
        check_version(pe, version)
    print(f"pe_reading: {path}: {'sound' if not failures else str(len(failures)) + ' failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
