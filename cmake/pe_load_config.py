#!/usr/bin/env python3
"""Points a PE32+ executable's Load Configuration directory at _load_config_used.

GNU ld (2.40) links a _load_config_used structure into the image but leaves the
optional header's Load Configuration directory (data directory entry 10) empty,
so Windows never reads it. This step, run after linking, writes the entry: the
structure's address from the linker's map file (written before -s strips the
symbols) minus the image base, and the structure's own Size field as size.

  pe_load_config.py --map corvane.map corvane.exe
"""

import argparse
import array
import re
import struct
import sys

LOAD_CONFIG = 10
SYMBOL = "_load_config_used"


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
        self.image_base, = struct.unpack_from("<Q", data, self.optional + 24)
        self.checksum_at = self.optional + 64
        directories, = struct.unpack_from("<I", data, self.optional + 108)
        if directories <= LOAD_CONFIG:
            raise SystemExit(f"only {directories} data directories")
        self.load_config_at = self.optional + 112 + 8 * LOAD_CONFIG
        self.section_table = self.optional + optional_size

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


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--map", required=True, help="the linker's map file of the exe")
    parser.add_argument("exe")
    args = parser.parse_args()

    with open(args.exe, "rb") as f:
        data = bytearray(f.read())
    pe = Pe(data)
    rva = symbol_address(args.map) - pe.image_base
    at = pe.file_offset(rva)
    if at is None:
        raise SystemExit(f"{SYMBOL} at RVA {rva:#x} lies in no section's data")
    size, = struct.unpack_from("<I", data, at)
    if size < 80:
        raise SystemExit(f"{SYMBOL} has Size {size}: too small to hold DependentLoadFlags")
    struct.pack_into("<II", data, pe.load_config_at, rva, size)
    old_checksum, = struct.unpack_from("<I", data, pe.checksum_at)
    if old_checksum != 0:  # a zero checksum is not checked and stays zero
        struct.pack_into("<I", data, pe.checksum_at, checksum(bytes(data), pe.checksum_at))
    with open(args.exe, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
