#!/usr/bin/env python3
"""Leaves a program's data relocations to the program itself, after the link.

usage: batch_relocations.py <program> [--defer <map> <archive>... [--direct <function>...]]

The loader applies a position-independent program's packed relative relocations (DT_RELR) one
word at a time, each page of data taking its own copy-on-write fault. This gives the loader a
packed table of the init, fini and preinit arrays' relocations alone, written into the program's
record `zelk-batch-relr` (see src/cli/batch_relocations.cpp), and tells the record where the
program's own table lies, which relocations the loader has applied, which RELRO pages the rest
touches and which runs of writable pages to fault in, so the program's first .preinit_array
function faults those pages in with a call per run and applies the rest before any constructor
runs.

With --defer, the data of the named archives' members (found in the link's map, -Map with --cref)
is left out of the start: its relocations wait in the record's deferred ranges until the first call
through one of cmake/deferred_entries.py's entries. That holds only when every reference from the
rest of the program into those members goes through an entry (or names a --direct function, one
that needs none); otherwise, and when the map is
missing, they are relocated at start like the rest.

The program is rewritten in place (through a temporary file). A program without the record,
without a packed table, already processed, or of another kind is left as it is: it stays
correct, the loader relocating everything.
"""

import os
import struct
import sys
import tempfile

MAGIC = b"zelk-batch-relr\0"
PT_LOAD, PT_DYNAMIC, PT_TLS, PT_GNU_RELRO = 1, 2, 7, 0x6474E552
DT_NULL = 0
DT_INIT_ARRAY, DT_FINI_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAYSZ = 25, 26, 27, 28
DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ = 32, 33
DT_RELRSZ, DT_RELR, DT_RELRENT = 35, 36, 37
DT_TEXTREL, DT_FLAGS, DF_TEXTREL = 22, 30, 4
PF_W = 2
PAGE = 4096
# The room in the record for the loader's table (BatchRecord::loader_table).
LOADER_WORDS = 64
# The room for runs of pages to fault in (BatchRecord::runs).
RUNS = 32
# The room for ranges left for first use (BatchRecord::deferred).
DEFERRED = 32
# The object that holds the entries (cmake/deferred_entries.py writes its source).
ENTRIES = "deferred_entries"
BSS_POPULATED = 512 * 1024


def skip(path, why):
    print(f"batch_relocations: {os.path.basename(path)} left as it is: {why}")
    return 0


def page_down(x):
    return x & ~(PAGE - 1)


def page_up(x):
    return page_down(x + PAGE - 1)


def decode(words):
    addresses, where = [], 0
    for word in words:
        if word & 1 == 0:
            addresses.append(word)
            where = word + 8
        else:
            bits, at = word >> 1, where
            while bits:
                if bits & 1:
                    addresses.append(at)
                bits >>= 1
                at += 8
            where += 63 * 8
    return addresses


def encode(addresses):
    words, i = [], 0
    while i < len(addresses):
        words.append(addresses[i])
        where = addresses[i] + 8
        i += 1
        while True:
            bits = 0
            while i < len(addresses) and 0 <= addresses[i] - where < 63 * 8 and (addresses[i] - where) % 8 == 0:
                bits |= 1 << ((addresses[i] - where) // 8)
                i += 1
            if not bits:
                break
            words.append(bits << 1 | 1)
            where += 63 * 8
    return words


def input_sections(map_path):
    """[(address, size, section, file)] of every input section of some size the map places, in
    address order. A section whose name is too long for its column has its numbers on the next
    line."""
    import re
    sections = []
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    one_line = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    continued = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for i, line in enumerate(lines):
        m = one_line.match(line)
        if m:
            name, address, size, file = m.groups()
        elif re.match(r"^ \S+$", line) and i + 1 < len(lines) and continued.match(lines[i + 1]):
            name = line.strip()
            address, size, file = continued.match(lines[i + 1]).groups()
        else:
            continue
        if int(size, 16):
            sections.append((int(address, 16), int(size, 16), name, file.strip()))
    sections.sort()
    return sections


def deferred_ranges(map_path, archives, deferred, direct=()):
    """The ranges of `deferred` relocations that lie in the archives' data, or (None, why)."""
    import bisect
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "deferred_entries", os.path.join(os.path.dirname(os.path.abspath(__file__)), "deferred_entries.py"))
    entries = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(entries)
    if not os.path.exists(map_path):
        return None, "no link map"
    table = entries.cross_references(map_path)
    if table is None:
        return None, "the link map has no cross-reference table"
    # Every way into the archives' members from outside must be an entry.
    for symbol, (definer, users) in table.items():
        if definer and entries.member_of(definer, archives):
            for user in users:
                if not entries.member_of(user, archives) and ENTRIES not in user and symbol not in direct:
                    return None, f"{symbol} is referenced from {user} without an entry"
    sections = [(a, a + size) for a, size, _, f in input_sections(map_path) if entries.member_of(f, archives)]
    starts = [b for b, _ in sections]

    def inside(address):
        j = bisect.bisect_right(starts, address) - 1
        return j >= 0 and address < sections[j][1]

    ranges, previous = [], False
    for address in deferred:
        now = inside(address)
        if now and previous:
            ranges[-1][1] = address + 8
        elif now:
            ranges.append([address, address + 8])
        previous = now
    # Past the record's room, the smallest ranges are relocated at start with the rest.
    while len(ranges) > DEFERRED:
        ranges.remove(min(ranges, key=lambda r: r[1] - r[0]))
    return ranges, None


def main(path, defer=None):
    data = bytearray(open(path, "rb").read())
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return skip(path, "not a 64-bit little-endian ELF file")
    e_type, e_machine = struct.unpack_from("<HH", data, 16)
    if e_type != 3 or e_machine != 62:
        return skip(path, "not a position-independent x86-64 program")
    e_phoff, = struct.unpack_from("<Q", data, 32)
    e_phentsize, e_phnum = struct.unpack_from("<HH", data, 54)

    loads, dynamic, relro, tls_end = [], None, None, 0
    for i in range(e_phnum):
        p_type, p_flags, p_offset, p_vaddr, _, p_filesz, p_memsz, _ = struct.unpack_from(
            "<IIQQQQQQ", data, e_phoff + i * e_phentsize)
        if p_type == PT_LOAD:
            loads.append((p_vaddr, p_offset, p_filesz, p_memsz, p_flags))
        elif p_type == PT_DYNAMIC:
            dynamic = (p_offset, p_filesz)
        elif p_type == PT_GNU_RELRO:
            relro = (p_vaddr, p_memsz)
        elif p_type == PT_TLS:
            tls_end = p_vaddr + p_filesz
    if dynamic is None:
        return skip(path, "no dynamic section")

    def vaddr_of(offset):
        for v, off, filesz, _, _ in loads:
            if off <= offset < off + filesz:
                return v + (offset - off)
        raise ValueError(f"offset {offset:#x} is not loaded")

    def file_offset(vaddr, size):
        for v, off, filesz, _, _ in loads:
            if v <= vaddr and vaddr + size <= v + filesz:
                return off + (vaddr - v)
        raise ValueError(f"address {vaddr:#x} is not in the file")

    tags, relrsz_at, relr_at_dyn = {}, None, None
    for at in range(dynamic[0], dynamic[0] + dynamic[1], 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == DT_NULL:
            break
        tags[tag] = value
        if tag == DT_RELRSZ:
            relrsz_at = at + 8
        elif tag == DT_RELR:
            relr_at_dyn = at + 8
    if relr_at_dyn is None or relrsz_at is None or tags[DT_RELRSZ] == 0:
        return skip(path, "no packed relocations (DT_RELR)")
    if tags.get(DT_RELRENT, 8) != 8 or DT_TEXTREL in tags or tags.get(DT_FLAGS, 0) & DF_TEXTREL:
        return skip(path, "relocations of another form or in its code")

    where = data.find(MAGIC)
    if where < 0:
        return skip(path, "no relocation record")
    if data.find(MAGIC, where + 1) >= 0:
        return skip(path, "the relocation record appears twice")
    if any(struct.unpack_from("<6Q", data, where + 16)):
        return skip(path, "already processed")

    # Everything the loader reads, copies or calls before .preinit_array has run stays with the
    # loader: the arrays and the initial image of thread-local data.
    keep_below = tls_end
    for start, size in ((DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ), (DT_INIT_ARRAY, DT_INIT_ARRAYSZ),
                        (DT_FINI_ARRAY, DT_FINI_ARRAYSZ)):
        if start in tags:
            keep_below = max(keep_below, tags[start] + tags.get(size, 0))
    if DT_PREINIT_ARRAY not in tags:
        return skip(path, "no .preinit_array to apply the relocations from")

    relr_vaddr, relr_size = tags[DT_RELR], tags[DT_RELRSZ]
    relr_at = file_offset(relr_vaddr, relr_size)
    words = struct.unpack_from(f"<{relr_size // 8}Q", data, relr_at)
    addresses = decode(words)
    deferred = [a for a in addresses if a >= keep_below]
    if not deferred:
        return skip(path, "no relocation past the init arrays")
    first = deferred[0]
    loader = encode([a for a in addresses if a < keep_below])
    if len(loader) > LOADER_WORDS:
        return skip(path, f"the arrays' relocations need {len(loader)} words, the record holds {LOADER_WORDS}")

    ranges = []
    if defer is not None:
        ranges, why = deferred_ranges(defer[0], defer[1], deferred, defer[2])
        if ranges is None:
            print(f"batch_relocations: {os.path.basename(path)} relocates {', '.join(defer[1])} at start: {why}")
            ranges = []
    in_range = set()
    for begin, end in ranges:
        in_range.update(a for a in deferred if begin <= a < end)
    at_start = [a for a in deferred if a not in in_range]

    relro_begin = relro_end = deferred_relro_begin = deferred_relro_end = 0
    if relro is not None:
        lo, hi = page_down(relro[0]), page_down(relro[0] + relro[1])
        relro_begin, relro_end = max(lo, page_down(first)), hi
        if relro_begin >= relro_end:
            relro_begin = relro_end = 0
        if ranges:
            deferred_relro_begin = max(lo, page_down(ranges[0][0]))
            deferred_relro_end = min(hi, page_up(max(end for _, end in ranges)))
            if deferred_relro_begin >= deferred_relro_end:
                deferred_relro_begin = deferred_relro_end = 0

    # The pages the deferred relocations write, and the zero-filled tail (.bss) of their segment
    # unless it is longer than BSS_POPULATED, in runs of consecutive pages; runs one page apart
    # are joined, and the closest joined until they fit the record.
    segment = next(((v, filesz, memsz) for v, _, filesz, memsz, flags in loads
                    if flags & PF_W and v <= first < v + memsz), None)
    if segment is None or deferred[-1] + 8 > segment[0] + segment[2]:
        return skip(path, "the relocations do not all lie in one writable segment")
    v, filesz, memsz = segment
    pages = {page_down(a) for a in at_start}
    if memsz - filesz <= BSS_POPULATED:
        pages.update(range(page_down(v + filesz), page_up(v + memsz), PAGE))
    runs = []
    for page in sorted(pages):
        if runs and page <= runs[-1][1] + PAGE:
            runs[-1][1] = page + PAGE
        else:
            runs.append([page, page + PAGE])
    while len(runs) > RUNS:
        i = min(range(len(runs) - 1), key=lambda i: runs[i + 1][0] - runs[i][1])
        runs[i:i + 2] = [[runs[i][0], runs[i + 1][1]]]

    runs_at = where + 16 + 6 * 8
    table_at = runs_at + RUNS * 16
    deferred_at = table_at + LOADER_WORDS * 8
    struct.pack_into(f"<{len(loader)}Q", data, table_at, *loader)
    struct.pack_into("<Q", data, relr_at_dyn, vaddr_of(table_at))
    struct.pack_into("<Q", data, relrsz_at, len(loader) * 8)
    struct.pack_into("<6Q", data, where + 16, relr_vaddr, relr_size, keep_below, relro_begin, relro_end, len(runs))
    for i, (begin, end) in enumerate(runs):
        struct.pack_into("<2Q", data, runs_at + i * 16, begin, end)
    struct.pack_into("<3Q", data, deferred_at, len(ranges), deferred_relro_begin, deferred_relro_end)
    for i, (begin, end) in enumerate(ranges):
        struct.pack_into("<2Q", data, deferred_at + 24 + i * 16, begin, end)
    if ranges:
        print(f"batch_relocations: {os.path.basename(path)}: {len(in_range)} of {len(deferred)} relocations "
              f"({len({page_down(a) for a in in_range} - pages)} pages) wait for the first entry into "
              f"{', '.join(defer[1])}")

    mode = os.stat(path).st_mode
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".batch-relocs-")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.chmod(tmp, mode & 0o7777)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2:
        sys.exit(main(sys.argv[1]))
    if len(sys.argv) >= 5 and sys.argv[2] == "--defer":
        words = sys.argv[4:]
        at = words.index("--direct") if "--direct" in words else len(words)
        sys.exit(main(sys.argv[1], (sys.argv[3], words[:at], set(words[at + 1:]))))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
