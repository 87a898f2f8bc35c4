#!/usr/bin/python3
"""Reads a program whose icon and version scrpack wrote with pefile, a reader
of its own: the headers agree with the sections, the checksum is the file's,
every resource directory is sorted as Windows searches it, the installer's
icon group names the .ico file's images, and the version block holds the
texts given. Usage: check_resources.py PROGRAM ICO; status 0 when all hold."""
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, INSTALLER_ICON = 3, 14, 200
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


pe = pefile.PE(sys.argv[1])
ico = open(sys.argv[2], "rb").read()
opt = pe.OPTIONAL_HEADER
check(opt.CheckSum == pe.generate_checksum(),
      f"checksum {opt.CheckSum:#x}, the file's is {pe.generate_checksum():#x}")


def aligned(value, alignment):
    return (value + alignment - 1) // alignment * alignment


sections = pe.sections
for before, after in zip(sections, sections[1:]):
    check(after.VirtualAddress == before.VirtualAddress +
          aligned(max(before.Misc_VirtualSize, 1), opt.SectionAlignment),
          f"section {after.Name!r} does not follow {before.Name!r} in memory")
    check(after.PointerToRawData == before.PointerToRawData + before.SizeOfRawData,
          f"section {after.Name!r} does not follow {before.Name!r} in the file")
last = sections[-1]
check(opt.SizeOfImage == last.VirtualAddress + aligned(last.Misc_VirtualSize, opt.SectionAlignment),
      f"SizeOfImage {opt.SizeOfImage:#x}")
rsrc = next(s for s in sections if s.Name.rstrip(b"\0") == b".rsrc")
directory = opt.DATA_DIRECTORY[2]
check(directory.VirtualAddress == rsrc.VirtualAddress and directory.Size == rsrc.Misc_VirtualSize,
      "the resource directory entry does not name the .rsrc section")
check(pe.DIRECTORY_ENTRY_BASERELOC[0].struct.VirtualAddress == 0x2000,
      "the relocations do not read where the directory says")


def walk(node, level, path, found):
    entries = node.entries
    names = [e.name.string for e in entries if e.name is not None]
    ids = [e.id for e in entries if e.name is None]
    check([e.name is not None for e in entries] == sorted((e.name is not None for e in entries), reverse=True),
          f"{path}: named entries do not come first")
    check(names == sorted(names) and ids == sorted(ids), f"{path}: entries out of order")
    for e in entries:
        key = e.name.string.decode() if e.name is not None else e.id
        if level < 2:
            walk(e.directory, level + 1, path + [key], found)
        else:
            data = e.data.struct
            check(data.OffsetToData % 4 == 0, f"{path}: data unaligned")
            check(rsrc.VirtualAddress <= data.OffsetToData and
                  data.OffsetToData + data.Size <= rsrc.VirtualAddress + rsrc.Misc_VirtualSize,
                  f"{path}: data outside the section")
            found[tuple(path)] = pe.get_data(data.OffsetToData, data.Size)


found = {}
walk(pe.DIRECTORY_ENTRY_RESOURCE, 0, [], found)
group = found[(RT_GROUP_ICON, INSTALLER_ICON)]
count = struct.unpack_from("<H", group, 4)[0]
check(count == struct.unpack_from("<H", ico, 4)[0], "the group holds another number of images")
for i in range(count):
    entry = ico[6 + 16 * i: 6 + 16 * i + 16]
    size, offset = struct.unpack_from("<II", entry, 8)
    icon_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
    check(group[6 + 14 * i: 6 + 14 * i + 12] == entry[:12], f"group entry {i} describes another image")
    check(found.get((RT_ICON, icon_id)) == ico[offset: offset + size], f"icon {icon_id} is not image {i}")

strings = {}
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
expected = {"CompanyName": "Deep Water Ltd", "ProductName": "Aquarium", "FileDescription": "Aquarium installer",
            "LegalCopyright": "(c) 2026", "FileVersion": "1.2.3.4", "ProductVersion": "1.2.3.4"}
check(strings == expected, f"version texts {strings}")
fixed = pe.VS_FIXEDFILEINFO[0]
check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x10002, 0x30004), "the fixed file version")

for p in problems:
    print("check_resources:", p)
sys.exit(1 if problems else 0)
