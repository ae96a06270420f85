#!/usr/bin/env python3
"""Points a PE32+ executable's Load Configuration directory at _load_config_used.

GNU ld (2.40) links a _load_config_used structure into the image but leaves the
optional header's Load Configuration directory (data directory entry 10) empty,
so Windows never reads it. This step, run after linking, writes the entry: the
structure's address from the linker's map file (written before -s strips the
symbols) minus the image base, and the structure's own Size field as size.
It refuses (and fails the build) unless the bytes there are the structure
load_config_windows.cpp defines: Size 112 and DependentLoadFlags 0x800.

  pe_load_config.py --map corvane.map corvane.exe

With --check it changes nothing and fails unless the exe is hardened as
released: that load configuration in place, ASLR with high-entropy addresses
(with the relocations it needs), DEP, and no link time stamp.

  pe_load_config.py --check corvane.exe
"""

import argparse
import array
import re
import struct
import sys

LOAD_CONFIG = 10
BASE_RELOCATION = 5
SYMBOL = "_load_config_used"
# IMAGE_LOAD_CONFIG_DIRECTORY64 as MinGW-w64's headers define it, and the
# offset and value of its DependentLoadFlags (LOAD_LIBRARY_SEARCH_SYSTEM32).
LOAD_CONFIG_SIZE = 112
DEPENDENT_LOAD_FLAGS_AT = 78
DEPENDENT_LOAD_FLAGS = 0x800
# DllCharacteristics
HIGH_ENTROPY_VA = 0x20
DYNAMIC_BASE = 0x40
NX_COMPAT = 0x100


def symbol_address(map_path):
    # A symbol's line in an ld map: "   0x0000000140123450    _load_config_used".
    pattern = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+" + re.escape(SYMBOL) + r"\s*$")
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                return int(m.group(1), 16)
    raise SystemExit(f"{map_path}: no {SYMBOL}; is load_config_windows.cpp linked in?")


class Pe:
    def __init__(self, data):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise SystemExit("not a PE file")
        coff = pe_offset + 4
        self.sections_count, = struct.unpack_from("<H", data, coff + 2)
        optional_size, = struct.unpack_from("<H", data, coff + 16)
        self.optional = coff + 20
        magic, = struct.unpack_from("<H", data, self.optional)
        if magic != 0x20B:
            raise SystemExit("not a PE32+ (64-bit) image")
        self.timestamp, = struct.unpack_from("<I", data, coff + 4)
        self.image_base, = struct.unpack_from("<Q", data, self.optional + 24)
        self.checksum_at = self.optional + 64
        self.dll_characteristics, = struct.unpack_from("<H", data, self.optional + 70)
        directories, = struct.unpack_from("<I", data, self.optional + 108)
        if directories <= LOAD_CONFIG:
            raise SystemExit(f"only {directories} data directories")
        self.load_config_at = self.optional + 112 + 8 * LOAD_CONFIG
        self.relocations = struct.unpack_from("<II", data, self.optional + 112 + 8 * BASE_RELOCATION)
        self.section_table = self.optional + optional_size

    def load_config_problem(self, rva, size=None):
        """Why the bytes at rva are not the load configuration we link, or None."""
        at = self.file_offset(rva)
        if at is None or at + LOAD_CONFIG_SIZE > len(self.data):
            return f"RVA {rva:#x} lies in no section's data"
        own_size, = struct.unpack_from("<I", self.data, at)
        if own_size != LOAD_CONFIG_SIZE:
            return f"the structure at RVA {rva:#x} has Size {own_size}, not {LOAD_CONFIG_SIZE}"
        if size is not None and size != own_size:
            return f"the directory gives size {size}, the structure {own_size}"
        flags, = struct.unpack_from("<H", self.data, at + DEPENDENT_LOAD_FLAGS_AT)
        if flags != DEPENDENT_LOAD_FLAGS:
            return (f"the structure at RVA {rva:#x} has DependentLoadFlags {flags:#x}, "
                    f"not {DEPENDENT_LOAD_FLAGS:#x}")
        return None

    def file_offset(self, rva):
        for i in range(self.sections_count):
            at = self.section_table + 40 * i
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
                "<IIII", self.data, at + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                if rva - virtual_address >= raw_size:
                    return None  # in the section's zero-filled tail
                return raw_pointer + rva - virtual_address
        return None


def checksum(data, checksum_at):
    """The PE image checksum, as imagehlp's CheckSumMappedFile computes it."""
    words = bytearray(data)
    words[checksum_at:checksum_at + 4] = b"\0\0\0\0"
    if len(words) % 2:
        words.append(0)
    total = sum(array.array("H", bytes(words)))  # little-endian hosts only, as is this build
    while total >> 16:  # the 16-bit sum with end-around carry
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def hardening_problems(pe):
    problems = []
    rva, size = struct.unpack_from("<II", pe.data, pe.load_config_at)
    if rva == 0:
        problems.append("the Load Configuration directory is empty")
    else:
        problem = pe.load_config_problem(rva, size)
        if problem:
            problems.append(problem)
    for flag, name in [(DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"),
                       (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA (64-bit ASLR)"),
                       (NX_COMPAT, "NX_COMPAT (DEP)")]:
        if not pe.dll_characteristics & flag:
            problems.append(f"DllCharacteristics {pe.dll_characteristics:#x} lacks {name}")
    if pe.relocations[1] == 0:
        problems.append("no base relocations: Windows cannot move the image (no ASLR)")
    if pe.timestamp != 0:
        problems.append(f"the COFF header carries the link time stamp {pe.timestamp:#x}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--map", help="the linker's map file of the exe")
    parser.add_argument("--check", action="store_true",
                        help="change nothing; fail unless the exe is hardened as released")
    parser.add_argument("exe")
    args = parser.parse_args()
    if args.check == bool(args.map):
        parser.error("give either --map or --check")

    with open(args.exe, "rb") as f:
        data = bytearray(f.read())
    pe = Pe(data)
    if args.check:
        problems = hardening_problems(pe)
        for problem in problems:
            print(f"{args.exe}: {problem}", file=sys.stderr)
        return 1 if problems else 0

    rva = symbol_address(args.map) - pe.image_base
    problem = pe.load_config_problem(rva)
    if problem:
        raise SystemExit(f"{args.exe}: {SYMBOL}: {problem}; refusing to point the directory at it")
    size = LOAD_CONFIG_SIZE
    struct.pack_into("<II", data, pe.load_config_at, rva, size)
    old_checksum, = struct.unpack_from("<I", data, pe.checksum_at)
    if old_checksum != 0:  # a zero checksum is not checked and stays zero
        struct.pack_into("<I", data, pe.checksum_at, checksum(bytes(data), pe.checksum_at))
    with open(args.exe, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
