"""An independent reader of the archives the builder writes.

It parses every record from the bytes, in archive order, checks each field against the
layout the builder promises (local headers with zero CRC and sizes, the extended
timestamp field, data descriptors, central headers, ZIP64 field and end records), inflates
each file entry with zlib to check its CRC-32 and sizes, and fails with AssertionError at
the first deviation. Entry contents are kept only when small, so huge entries can be
checked without holding them."""

import struct
import zlib

LOCAL_SIG = 0x04034B50
DESCRIPTOR_SIG = 0x08074B50
CENTRAL_SIG = 0x02014B50
ZIP64_END_SIG = 0x06064B50
ZIP64_LOCATOR_SIG = 0x07064B50
END_SIG = 0x06054B50
LIMIT = 0xFFFFFFFF
KEEP_CONTENT = 1 << 20


class Entry:
    def __init__(self):
        self.name = b""
        self.offset = 0
        self.flags = 0
        self.method = 0
        self.dos_time = 0
        self.dos_date = 0
        self.mtime = 0
        self.crc = 0
        self.compressed = 0
        self.uncompressed = 0
        self.content = None
        self.attributes = 0
        self.version_needed = 0

    @property
    def is_dir(self):
        return self.name.endswith(b"/")

    @property
    def mode(self):
        return self.attributes >> 16


class Archive:
    def __init__(self, entries, zip64_end):
        self.entries = entries
        self.zip64_end = zip64_end

    def names(self):
        return [e.name for e in self.entries]

    def by_name(self, name):
        found = [e for e in self.entries if e.name == name]
        assert len(found) == 1, f"{name!r} appears {len(found)} times"
        return found[0]


def _check(condition, message):
    if not condition:
        raise AssertionError(message)


def _u(fmt, data, pos):
    size = struct.calcsize(fmt)
    _check(pos + size <= len(data), f"record at {pos} runs past the end")
    return struct.unpack_from(fmt, data, pos)


def _utf8_flag_expected(name):
    try:
        text = name.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return False
    return any(ord(c) < 0x20 or ord(c) > 0x7D or c == "\\" for c in text)


def _timestamp_field(mtime):
    return struct.pack("<HHBI", 0x5455, 5, 1, mtime)


def _inflate(data, pos, entry):
    """Inflates the raw Deflate stream at pos; returns the position just after it."""
    view = memoryview(data)  # slices of a view copy nothing
    inflater = zlib.decompressobj(-15)
    crc = 0
    size = 0
    kept = bytearray()
    start = pos
    step = 1 << 20
    while not inflater.eof:
        _check(pos < len(data), f"{entry.name!r}: Deflate data runs past the end")
        chunk = view[pos:pos + step]
        pos += len(chunk)
        buffered = chunk
        while buffered and not inflater.eof:
            out = inflater.decompress(buffered, step)
            crc = zlib.crc32(out, crc)
            size += len(out)
            if size <= KEEP_CONTENT:
                kept += out
            buffered = inflater.unconsumed_tail
    end = pos - len(inflater.unused_data)
    entry.crc = crc
    entry.uncompressed = size
    entry.compressed = end - start
    entry.content = bytes(kept) if size <= KEEP_CONTENT else None
    return end


def _read_local(data, pos):
    entry = Entry()
    entry.offset = pos
    (sig, version, flags, method, dos_time, dos_date, crc, csize, usize, name_len,
     extra_len) = _u("<IHHHHHIIIHH", data, pos)
    _check(sig == LOCAL_SIG, f"no local header at {pos}")
    _check(version == 20, f"local version needed {version}")
    _check((crc, csize, usize) == (0, 0, 0), "local CRC/sizes must be 0")
    _check(extra_len == 9, f"local extra length {extra_len}")
    pos += 30
    entry.name = data[pos:pos + name_len]
    pos += name_len
    extra = data[pos:pos + extra_len]
    pos += extra_len
    entry.mtime = struct.unpack_from("<I", extra, 5)[0]
    _check(extra == _timestamp_field(entry.mtime), "extended timestamp field")
    entry.flags, entry.method, entry.dos_time, entry.dos_date = flags, method, dos_time, dos_date
    utf8 = 0x0800 if _utf8_flag_expected(entry.name) else 0
    if entry.is_dir:
        _check(method == 0 and flags == utf8, f"{entry.name!r}: directory method/flags")
        return entry, pos
    _check(method == 8 and flags == 0x0008 | utf8, f"{entry.name!r}: file method/flags {flags:#x}")
    pos = _inflate(data, pos, entry)
    big = entry.compressed >= LIMIT or entry.uncompressed >= LIMIT
    if big:
        sig, crc, csize, usize = _u("<IIQQ", data, pos)
        pos += 24
    else:
        sig, crc, csize, usize = _u("<IIII", data, pos)
        pos += 16
    _check(sig == DESCRIPTOR_SIG, f"{entry.name!r}: no data descriptor")
    _check((crc, csize, usize) == (entry.crc, entry.compressed, entry.uncompressed),
           f"{entry.name!r}: descriptor {(crc, csize, usize)} != data "
           f"{(entry.crc, entry.compressed, entry.uncompressed)}")
    return entry, pos


def _read_central(data, pos, entry):
    (sig, made_by, needed, flags, method, dos_time, dos_date, crc, csize, usize, name_len,
     extra_len, comment_len, disk, internal, external, offset) = _u("<IHHHHHHIIIHHHHHII", data, pos)
    _check(sig == CENTRAL_SIG, f"no central header at {pos}")
    _check(made_by == 0x0314, "version made by")
    big = entry.compressed >= LIMIT or entry.uncompressed >= LIMIT
    _check(needed == (45 if big else 20), f"{entry.name!r}: central version needed {needed}")
    _check((flags, method, dos_time, dos_date) ==
           (entry.flags, entry.method, entry.dos_time, entry.dos_date), "central repeats local")
    _check(crc == entry.crc, f"{entry.name!r}: central CRC")
    _check((comment_len, disk, internal) == (0, 0, 0), "comment/disk/internal")
    pos += 46
    _check(data[pos:pos + name_len] == entry.name, "central name")
    pos += name_len
    extra = data[pos:pos + extra_len]
    pos += extra_len + comment_len
    zip64 = big or entry.offset >= LIMIT
    _check(extra[:9] == _timestamp_field(entry.mtime), "central timestamp field")
    if zip64:
        _check(extra_len == 37, "central extra with ZIP64 field")
        _check((csize, usize) == (LIMIT, LIMIT), "ZIP64 size markers")
        _check(extra[9:] == struct.pack("<HHQQQ", 1, 24, entry.uncompressed, entry.compressed,
                                        entry.offset), "ZIP64 field")
    else:
        _check(extra_len == 9, "central extra length")
        _check((csize, usize) == (entry.compressed, entry.uncompressed), "central sizes")
    _check(offset == min(entry.offset, LIMIT), "central local header offset")
    type_bits = 0x4000 if entry.is_dir else 0x8000
    mode = external >> 16
    _check(mode & 0xF000 == type_bits, f"{entry.name!r}: type bits in attributes {external:#x}")
    low = (0x10 if entry.is_dir else 0) | (0 if mode & 0o200 else 0x01)
    _check(external & 0xFFFF == low, f"{entry.name!r}: DOS attribute bits {external:#x}")
    entry.attributes = external
    entry.version_needed = needed
    return pos


def read_archive(data):
    """Parses and checks a whole archive; returns an Archive."""
    entries = []
    pos = 0
    while pos + 4 <= len(data) and struct.unpack_from("<I", data, pos)[0] == LOCAL_SIG:
        entry, pos = _read_local(data, pos)
        entries.append(entry)
    directory_offset = pos
    for entry in entries:
        pos = _read_central(data, pos, entry)
    directory_size = pos - directory_offset
    count = len(entries)
    zip64_end = count >= 0xFFFF or directory_size >= LIMIT or directory_offset >= LIMIT
    if zip64_end:
        fields = _u("<IQHHIIQQQQ", data, pos)
        _check(fields == (ZIP64_END_SIG, 44, 45, 45, 0, 0, count, count, directory_size,
                          directory_offset), f"ZIP64 end record {fields}")
        pos += 56
        fields = _u("<IIQI", data, pos)
        _check(fields == (ZIP64_LOCATOR_SIG, 0, directory_offset + directory_size, 1),
               f"ZIP64 locator {fields}")
        pos += 20
        expected = (END_SIG, 0, 0, 0xFFFF, 0xFFFF, LIMIT, LIMIT, 0)
    else:
        expected = (END_SIG, 0, 0, count, count, directory_size, directory_offset, 0)
    fields = _u("<IHHHHIIH", data, pos)
    _check(fields == expected, f"end record {fields} != {expected}")
    pos += 22
    _check(pos == len(data), f"{len(data) - pos} bytes after the end record")
    return Archive(entries, zip64_end)


def read_archive_file(path):
    with open(path, "rb") as f:
        return read_archive(f.read())
