#!/usr/bin/env python3
"""Writes the lowercase tables of src/util/unicode.cpp from the Unicode
Character Database (Debian's unicode-data package, /usr/share/unicode).

The output is a C++ fragment, generated into the build folder at build time:

- a two-stage lookup from code point to a 16-bit entry: bit 0 Cased, bit 1
  Case_Ignorable (both from DerivedCoreProperties.txt, for the final-sigma
  context), bits 2-15 an index into the mapping list (0: maps to itself);
- the mapping list: a code point delta, or a run in a pool of code points for
  mappings to several characters;
- the Unicode version of the data.

The lowercase mapping of a code point is its unconditional SpecialCasing.txt
entry when there is one (U+0130 -> U+0069 U+0307), else the simple mapping of
UnicodeData.txt. Conditional entries are left out: the final-sigma rule is
code in unicode.cpp, and the language-specific ones do not apply to the root
locale.

Usage: gen_unicode_tables.py UNICODE_DIR OUTPUT
"""

import os
import re
import sys

BLOCK_SHIFT = 7
BLOCK_SIZE = 1 << BLOCK_SHIFT
CODE_POINTS = 0x110000
CASED = 1
CASE_IGNORABLE = 2
FLAG_BITS = 2


def data_lines(path):
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    with open(path, encoding="utf-8") as file:
        first = file.readline()
    match = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        sys.exit(f"{path}: no version in the first line")
    return match.group(1)


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def read_mappings(unicode_dir):
    lower = {}
    for fields in data_lines(os.path.join(unicode_dir, "UnicodeData.txt")):
        if fields[13]:
            lower[int(fields[0], 16)] = [int(fields[13], 16)]
    for fields in data_lines(os.path.join(unicode_dir, "SpecialCasing.txt")):
        # code; lower; title; upper; [conditions;]
        if len(fields) > 4 and fields[4]:
            continue
        code = int(fields[0], 16)
        lower[code] = [int(part, 16) for part in fields[1].split()]
    return {code: value for code, value in lower.items() if value != [code]}


def read_flags(unicode_dir):
    flags = [0] * CODE_POINTS
    wanted = {"Cased": CASED, "Case_Ignorable": CASE_IGNORABLE}
    for fields in data_lines(os.path.join(unicode_dir, "DerivedCoreProperties.txt")):
        bit = wanted.get(fields[1])
        if bit:
            first, last = code_range(fields[0])
            for code in range(first, last + 1):
                flags[code] |= bit
    return flags


def build(unicode_dir):
    mappings = read_mappings(unicode_dir)
    flags = read_flags(unicode_dir)

    mapping_list = [(0, 0, 0)]  # (delta, pool offset, pool length)
    mapping_index = {(0, 0, 0): 0}
    pool = []
    entries = [0] * CODE_POINTS
    for code in range(CODE_POINTS):
        target = mappings.get(code)
        key = (0, 0, 0)
        if target and len(target) == 1:
            key = (target[0] - code, 0, 0)
        elif target:
            offset = next((i for i in range(len(pool)) if pool[i:i + len(target)] == target),
                          None)
            if offset is None:
                offset = len(pool)
                pool.extend(target)
            key = (0, offset, len(target))
        if key not in mapping_index:
            mapping_index[key] = len(mapping_list)
            mapping_list.append(key)
        entries[code] = (mapping_index[key] << FLAG_BITS) | flags[code]
    if len(mapping_list) >= 1 << (16 - FLAG_BITS):
        sys.exit("too many distinct lowercase mappings for 16-bit entries")

    blocks = []
    block_index = {}
    stage1 = []
    for start in range(0, CODE_POINTS, BLOCK_SIZE):
        block = tuple(entries[start:start + BLOCK_SIZE])
        if block not in block_index:
            block_index[block] = len(blocks)
            blocks.append(block)
        stage1.append(block_index[block])
    return stage1, blocks, mapping_list, pool


def c_array(values, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("  " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    unicode_dir, output = sys.argv[1], sys.argv[2]
    versions = {name: file_version(os.path.join(unicode_dir, name))
                for name in ("SpecialCasing.txt", "DerivedCoreProperties.txt")}
    if len(set(versions.values())) != 1:
        sys.exit(f"mixed Unicode versions in {unicode_dir}: {versions}")
    version = versions["SpecialCasing.txt"]

    stage1, blocks, mapping_list, pool = build(unicode_dir)
    index_type = "std::uint8_t" if len(blocks) <= 256 else "std::uint16_t"
    flat = [value for block in blocks for value in block]
    text = f"""// Generated by scripts/gen_unicode_tables.py from the Unicode {version} data
// in {unicode_dir}. Do not edit.

constexpr std::string_view TABLE_UNICODE_VERSION = "{version}";
constexpr unsigned TABLE_BLOCK_SHIFT = {BLOCK_SHIFT};
constexpr std::uint16_t TABLE_CASED = {CASED};
constexpr std::uint16_t TABLE_CASE_IGNORABLE = {CASE_IGNORABLE};
constexpr unsigned TABLE_FLAG_BITS = {FLAG_BITS};

struct TableMapping {{
  std::int32_t delta;
  std::uint16_t pool_offset;
  std::uint16_t pool_length;
}};

constexpr {index_type} TABLE_BLOCK_INDEX[{len(stage1)}] = {{
{c_array(stage1, 24)}
}};

constexpr std::uint16_t TABLE_BLOCKS[{len(flat)}] = {{
{c_array(flat, 16)}
}};

constexpr TableMapping TABLE_MAPPINGS[{len(mapping_list)}] = {{
{c_array(["{%d, %d, %d}" % m for m in mapping_list], 8)}
}};

constexpr char32_t TABLE_POOL[{max(len(pool), 1)}] = {{
{c_array(pool or [0], 16)}
}};
"""
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
