#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (corpus/<family>/) that hold the faults found under
random input, one named file each. The bytes follow the order in which each target reads its
input (fuzz_support.h: Input)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b.append(v & 0xFF)
        return self

    def i32(self, v):
        self.b += struct.pack('<i', v)
        return self

    def u16(self, v):
        self.b += struct.pack('<H', v)
        return self

    def size(self, lo, hi, v):
        if lo <= v <= hi and v - lo < 250:
            return self.u8(v - lo)
        return self.u8(250).i32(v)

    def coord(self, span, v):
        if -20 <= v < span + 20:
            return self.u8(v + 20)
        if v == -2**31:
            return self.u8(240)
        if v == 2**31 - 1:
            return self.u8(248)
        return self.u8(200).i32(v)

    def raw(self, data):
        self.b += data
        return self

    def fill(self, n, v):
        self.b += bytes([v & 0xFF]) * n
        return self


def write(family, name, seed):
    folder = os.path.join(HERE, 'corpus', family)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(bytes(seed.b))


def stroke(w, h, x0, y0, x1, y1, radius):
    s = Seed().u8(0).size(-1, 48, w).size(-1, 48, h).u8(0).fill(w * h, 2)
    s.coord(w, x0).coord(h, y0).coord(w, x1).coord(h, y1)
    s.u8(radius) if radius < 250 else s.u8(250).i32(radius)
    return s.u8(1).u8(0)


def colour_range(w, h, x0, y0, x1, y1, radius):
    s = Seed().u8(0).fill(4, 0).size(-1, 40, w).size(-1, 40, h).u8(1).u8(1).u8(0).u8(0)
    s.fill(w * h * 4, 0x80).fill(w * h, 2).u8(0).fill(9, 0x80).i32(0).i32(0)
    s.coord(w, x0).coord(h, y0).coord(w, x1).coord(h, y1).u8(radius)
    return s.u8(0).u8(100).i32(1)


def compute(w, h, mode, rows=None, layout=0, roi=None, flags=0, entry=0):
    """rows(y, x) gives the map value (layout 0); layout 1 and 2 are the target's thirds by
    columns and by rows; roi None is the whole photo."""
    s = Seed().u8(entry).u8(mode).size(-1, 40, w).size(-1, 40, h).fill(4, 0)
    s.u8(200).u8(180).u8(40).u8(20).u8(60).u8(220).i32(12345).u8(layout)
    if layout == 0:
        for y in range(h):
            for x in range(w):
                s.u8({1: 0, 255: 1, 126: 2}[rows(y, x)])
    s.u8(0x5A).fill(35, 0).u8(0).u8(0)
    if roi is None:
        s.u8(1)
    else:
        s.u8(0).coord(w, roi[0]).coord(h, roi[1]).size(-1, 44, roi[2]).size(-1, 44, roi[3])
    if flags == 0:
        s.u8(0)
    elif flags == 4:
        s.u8(130)
    else:
        s.u8(250).i32(flags)
    return s.u8(0).u8(0)


# The struct format of a TIFF integer type: BYTE, SBYTE, SHORT, LONG.
TIFF_FORMATS = {1: 'B', 6: 'b', 3: 'H', 4: 'I'}


def tiff(pixels, entries):
    """A classic little-endian TIFF: `pixels` from offset 8, then the values that do not fit
    their entries, then the one directory. entries: (tag, type, values) with type 1 (BYTE),
    6 (SBYTE), 3 (SHORT) or 4 (LONG)."""
    b = bytearray(b'II*\0\0\0\0\0') + pixels
    places = []
    for tag, kind, values in sorted(entries):
        if len(b) % 2:
            b.append(0)
        places.append(len(b))
        data = struct.pack('<%d%s' % (len(values), TIFF_FORMATS[kind]), *values)
        if len(data) > 4:
            b += data
    if len(b) % 2:
        b.append(0)
    b[4:8] = struct.pack('<I', len(b))
    b += struct.pack('<H', len(entries))
    for (tag, kind, values), place in zip(sorted(entries), places):
        data = struct.pack('<%d%s' % (len(values), TIFF_FORMATS[kind]), *values)
        b += struct.pack('<HHI', tag, kind, len(values))
        b += struct.pack('<I', place) if len(data) > 4 else data.ljust(4, b'\0')
    b += struct.pack('<I', 0)
    return Seed().raw(bytes(b))


def rgb_strip(w, h, compression, count, rows=None):
    return [(256, 4, [w]), (257, 4, [h]), (258, 3, [8, 8, 8]), (259, 3, [compression]),
            (262, 3, [2]), (273, 4, [8]), (277, 3, [3]), (278, 4, [rows or h]), (279, 4, [count])]


def tiff_seeds():
    """Photos whose blocks' data stops short of their end or goes on past it, whose stated strip
    sizes libtiff replaces after more warnings than are kept, or whose byte counts are missing."""
    import lzma
    import zlib
    longer = bytes(range(1, 21)) + bytes(200)
    strip = zlib.compress(longer, 9)
    write('tiff', 'deflate_past_its_strip.tif', tiff(strip, rgb_strip(4, 2, 8, len(strip))))
    samples = bytes((x * 7 + y * 13 + s * 61 + x * y) % 256
                    for y in range(8) for x in range(6) for s in range(3))
    short = zlib.compress(samples[:len(samples) // 2], 9)
    write('tiff', 'deflate_half_its_rows.tif', tiff(short, rgb_strip(6, 8, 8, len(short))))
    tile = zlib.compress(samples[:144] * 6 + bytes(300), 9)
    write('tiff', 'deflate_tile_past_its_end.tif',
          tiff(tile, [(256, 4, [16]), (257, 4, [16]), (258, 3, [8, 8, 8]), (259, 3, [8]),
                      (262, 3, [2]), (277, 3, [3]), (322, 4, [16]), (323, 4, [16]),
                      (324, 4, [8]), (325, 4, [len(tile)])]))
    # PackBits literal runs of the first half of the rows only.
    half = samples[:len(samples) // 2]
    packed = b''.join(bytes([len(half[i:i + 128]) - 1]) + half[i:i + 128]
                      for i in range(0, len(half), 128))
    write('tiff', 'packbits_half_its_rows.tif',
          tiff(packed, rgb_strip(6, 8, 32773, len(packed))))
    xz = lzma.compress(half, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32)
    write('tiff', 'lzma_half_its_rows.tif', tiff(xz, rgb_strip(6, 8, 34925, len(xz))))
    # A byte count libtiff replaces by its estimate, after 65 warnings about unknown tags.
    unknown = [(tag, 3, [1]) for tag in range(65100, 65165)]
    write('tiff', 'bogus_count_after_65_warnings.tif',
          tiff(samples[:100], rgb_strip(6, 8, 1, len(samples) - 40) + unknown))
    # An uncompressed strip without its byte count (taken), a compressed one (refused).
    entries = [e for e in rgb_strip(6, 8, 1, 0) if e[0] != 279]
    write('tiff', 'no_byte_count_uncompressed.tif', tiff(samples, entries))
    entries = [e for e in rgb_strip(6, 8, 8, 0) if e[0] != 279]
    write('tiff', 'no_byte_count_deflate.tif', tiff(zlib.compress(samples), entries))
    # A palette photo of 4 bits a sample whose colour model is stored in one signed byte: read as
    # palette, as libtiff reads it, and written back as RGB with alpha, without its colour map.
    nibbles = bytes((x * 5 + y * 3) % 16 for y in range(7) for x in range(10))
    packed = bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    colours = [(i * 4369 * k) % 65536 for k in (1, 3, 7) for i in range(16)]
    write('tiff', 'palette_photometric_in_a_signed_byte.tif',
          tiff(packed, [(256, 4, [9]), (257, 4, [7]), (258, 3, [4]), (259, 3, [1]),
                        (262, 6, [3]), (273, 4, [8]), (277, 3, [1]), (278, 4, [7]),
                        (279, 4, [len(packed)]), (320, 3, colours)]))


def directory_chain(below):
    """A 1 x 1 grey photo whose main directory's private entry of type IFD starts a chain of
    `below` directories, each leading on to the next by the same entry."""
    b = bytearray(b'II*\0\0\0\0\0\x40\0')
    nxt = len(b)
    b += struct.pack('<HHHIHHI', 1, 65011, 3, 1, 1, 0, 0)
    for _ in range(below - 1):
        at = len(b)
        b += struct.pack('<HHHII', 1, 65010, 13, 1, nxt) + struct.pack('<I', 0)
        nxt = at
    main = [(256, 3, 1), (257, 3, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8),
            (277, 3, 1), (278, 3, 1), (279, 4, 1), (65010, 13, nxt)]
    b[4:8] = struct.pack('<I', len(b))
    b += struct.pack('<H', len(main))
    for tag, kind, value in main:
        b += struct.pack('<HHI', tag, kind, 1)
        b += struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value)
    b += struct.pack('<I', 0)
    return Seed().raw(bytes(b))


def directory_chain_seeds():
    """Directories one below another, as deep as a photo's may go (32 with the main directory,
    kept) and one deeper (refused): a reader that recursed once a directory ran out of stack on a
    long chain."""
    write('tiff', 'directory_chain_32_deep.tif', directory_chain(31))
    write('tiff', 'directory_chain_33_deep.tif', directory_chain(32))


def blocks_photo(main_extra, exif_extra, nested):
    """A 6 x 8 RGB photo with an EXIF block whose pointers, and the main directory's, lead to
    the blocks `nested` gives: (pointer tag, the directory holding it ('main' or 'exif'),
    entries), each entry (tag, type, value bytes). Written from the deepest block up."""
    samples = bytes((x * 7 + y * 13 + s * 61) % 256 for y in range(8) for x in range(6)
                    for s in range(3))
    b = bytearray(b'II*\0\0\0\0\0') + samples

    def directory(entries):
        fixed = []
        for tag, kind, data in sorted(entries):
            count = len(data) // {2: 1, 3: 2, 4: 4, 5: 8, 7: 1}[kind]
            if len(data) > 4:
                if len(b) % 2:
                    b.append(0)
                fixed.append((tag, kind, count, struct.pack('<I', len(b))))
                b.extend(data)
            else:
                fixed.append((tag, kind, count, data.ljust(4, b'\0')))
        if len(b) % 2:
            b.append(0)
        at = len(b)
        b.extend(struct.pack('<H', len(fixed)))
        for tag, kind, count, field in fixed:
            b.extend(struct.pack('<HHI', tag, kind, count) + field)
        b.extend(struct.pack('<I', 0))
        return at

    main = [(256, 3, struct.pack('<H', 6)), (257, 3, struct.pack('<H', 8)),
            (258, 3, struct.pack('<3H', 8, 8, 8)), (259, 3, struct.pack('<H', 1)),
            (262, 3, struct.pack('<H', 2)), (273, 4, struct.pack('<I', 8)),
            (277, 3, struct.pack('<H', 3)), (278, 3, struct.pack('<H', 8)),
            (279, 4, struct.pack('<I', len(samples)))] + main_extra
    exif = [(33434, 5, struct.pack('<2I', 1, 250))] + exif_extra
    for tag, holder, entries in nested:
        (main if holder == 'main' else exif).append((tag, 4, struct.pack('<I', directory(entries))))
    main.append((34665, 4, struct.pack('<I', directory(exif))))
    b[4:8] = struct.pack('<I', directory(main))
    return Seed().raw(bytes(b))


def chained_block_seeds():
    """Blocks behind pointers where editors and photo organisers put them: an EXIF block chained
    behind the EXIF block's own EXIF pointer, and an interoperability block behind the main
    directory while the EXIF block's own leads to a block of no entries."""
    write('tiff', 'exif_chained_behind_exif.tif',
          blocks_photo([], [], [(34665, 'exif', [(42032, 2, b'nested\0')])]))
    write('tiff', 'interop_behind_main.tif',
          blocks_photo([], [], [(40965, 'exif', []),
                                (40965, 'main', [(1, 2, b'R98\0'), (2, 7, b'0100'),
                                                 (4097, 3, struct.pack('<H', 5184)),
                                                 (4098, 3, struct.pack('<H', 3456))])]))


def maker_note_arrays(entries, offsets, shared):
    """A 6 x 8 RGB photo whose EXIF block holds a Canon maker note (offsets counted from the
    file's start) of `entries` IFD-type entries of `offsets` sub-directory offsets each: all of
    one array (`shared`), or each its own one offset further on, so that they overlap. The
    offsets lead to distinct sub-directories of one SHORT each."""
    def notes(note_at):
        array = note_at + 2 + 12 * entries + 4
        count = offsets + (0 if shared else entries)
        subs = array + 4 * count
        note = struct.pack('<H', entries)
        for i in range(entries):
            note += struct.pack('<HHII', 0x7000 + i, 13, offsets, array + (0 if shared else 4 * i))
        note += struct.pack('<I', 0)
        note += struct.pack('<%dI' % count, *(subs + 18 * (k % offsets) for k in range(count)))
        for k in range(offsets):
            note += struct.pack('<HHHIHHI', 1, 1, 3, 1, k, 0, 0)
        return note, [(note_at, len(note))]
    return Seed().raw(note_photo(6, 8, 'Canon', notes))


def note_photo(w, h, make, notes, pixel=lambda i: (i * 37) % 256):
    """A w x h RGB photo of one strip (its bytes from offset 8, pixel(i) each) whose EXIF block
    holds a MakerNote entry for each note: notes(at) gives the bytes laid at file offset `at`,
    behind the pixels and the Make, and the (offset, size) each entry names."""
    pixels = bytes(pixel(i) for i in range(w * h * 3))
    make = make.encode() + b'\0'
    area = 8 + len(pixels) + len(make)
    area += area % 2
    blob, named = notes(area)
    b = bytearray(b'II*\0\0\0\0\0') + pixels + make
    b += bytes(area - len(b)) + blob
    b += bytes(len(b) % 2)
    exif = len(b)
    b += struct.pack('<H', len(named))
    for at, size in named:
        b += struct.pack('<HHII', 37500, 7, size, at)
    b += struct.pack('<I', 0)
    main = [(256, 3, w), (257, 3, h), (258, 3, None), (259, 3, 1), (262, 3, 2), (271, 2, None),
            (273, 4, 8), (277, 3, 3), (278, 3, h), (279, 4, len(pixels)), (34665, 4, exif)]
    bits = len(b)
    b += struct.pack('<3H', 8, 8, 8)
    b += bytes(len(b) % 2)
    b[4:8] = struct.pack('<I', len(b))
    b += struct.pack('<H', len(main))
    for tag, kind, value in main:
        if tag == 258:
            b += struct.pack('<HHII', tag, kind, 3, bits)
        elif tag == 271:
            b += struct.pack('<HHII', tag, kind, len(make), 8 + len(pixels))
        elif kind == 3:
            b += struct.pack('<HHIHH', tag, kind, 1, value, 0)
        else:
            b += struct.pack('<HHII', tag, kind, 1, value)
    b += struct.pack('<I', 0)
    return bytes(b)


def canon_probing_note(offsets, aims):
    """notes() of a Canon note whose one IFD-type entry holds `offsets` sub-directory offsets,
    offset k aimed at file offset aims(k)."""
    def notes(at):
        note = struct.pack('<HHHII', 1, 0x7001, 13, offsets, at + 18) + struct.pack('<I', 0)
        note += struct.pack('<%dI' % offsets, *(aims(k) for k in range(offsets)))
        return note, [(at, len(note))]
    return notes


def named_many_times(notes, times, shrink=0):
    """The note of notes() named by `times` MakerNote entries, each `shrink` bytes shorter than
    the one before."""
    def many(at):
        blob, [(note, size)] = notes(at)
        return blob, [(note, size - shrink * k) for k in range(times)]
    return many


def text_notes(count, size):
    """notes() of `count` text notes of `size` bytes, one behind another."""
    def notes(at):
        blob = b''.join(('note %06d' % k).encode().ljust(size, b'.') for k in range(count))
        return blob, [(at + size * k, size) for k in range(count)]
    return notes


def unknown_notes(count, size):
    """notes() of `count` notes of `size` bytes of no kind anything can tell, one behind
    another."""
    def notes(at):
        blob = b''.join(struct.pack('<I', 0xfeedf00d + k).ljust(size, b'\x01')
                        for k in range(count))
        return blob, [(at + size * k, size) for k in range(count)]
    return notes


def canon_value_over_offsets(at):
    """notes() of a Canon note whose UNDEFINED value (tag 2) lies over the array of the two
    sub-directory offsets of its IFD-type entry."""
    note = struct.pack('<H', 2) + struct.pack('<HHII', 2, 7, 8, at + 50)
    note = (note + struct.pack('<HHII', 0x7001, 13, 2, at + 50) + struct.pack('<I', 0)).ljust(50, b'\0')
    note += struct.pack('<II', at + 60, at + 80)
    for value in (7, 9):
        note = note.ljust(60 if value == 7 else 80, b'\0') + struct.pack('<HHHIHHI', 1, 1, 3, 1, value, 0, 0)
    note = note.ljust(100, b'\0')
    return note, [(at, len(note))]


def canon_value_over_link(at):
    """notes() of a Canon note whose UNDEFINED value (tag 2) lies over its directory's next link,
    which leads to a directory."""
    note = struct.pack('<H', 1) + struct.pack('<HHII', 2, 7, 8, at + 14) + struct.pack('<I', at + 40)
    note = note.ljust(40, b'\0') + struct.pack('<HHHIHHI', 1, 1, 3, 1, 5, 0, 0)
    return note.ljust(60, b'\0'), [(at, 60)]


def olympus_aimed_at(w, h, aim):
    """A w x h photo whose old-style Olympus note ("OLYMP", offsets counted from the file's start)
    holds an IFD-type entry whose offset leads to file offset aim(photo)."""
    make = 'OLYMPUS OPTICAL CO.,LTD'

    def notes(at):
        note = b'OLYMP\0\x01\0' + struct.pack('<H', 2) + struct.pack('<HHIHH', 0x0200, 3, 1, 3, 0)
        note += struct.pack('<HHII', 0x7001, 13, 1, 0) + struct.pack('<I', 0)
        return note.ljust(60, b'\0'), [(at, 60)]
    b = bytearray(note_photo(w, h, make, notes))
    note = 8 + w * h * 3 + len(make) + 1
    note += note % 2
    b[note + 22:note + 26] = struct.pack('<I', aim(b))
    return bytes(b)


def note_walk_seeds():
    """Maker notes whose walk once cost too much or changed what it should keep: one Canon note
    named by 20 entries (each walked afresh, a read of the file a probe), notes that start
    together each shorter than the last, 1000 notes of no known kind (each reservation sorted
    them all), values lying over offsets the note moves, and old-style Olympus notes aimed at the
    file's own main directory (carried with its picture, the photo saved twice not the same) and
    at its header."""
    probing = canon_probing_note(60, lambda k: 8 + 60 * k)
    write('tiff', 'maker_note_named_20_times.tif',
          Seed().raw(note_photo(40, 30, 'Canon', named_many_times(probing, 20))))
    write('tiff', 'maker_notes_starting_together.tif',
          Seed().raw(note_photo(40, 30, 'Canon', named_many_times(probing, 20, 8))))
    write('tiff', 'maker_notes_1000_of_no_kind.tif',
          Seed().raw(note_photo(8, 8, 'Nobody', unknown_notes(1000, 12))))
    write('tiff', 'maker_note_value_over_offset_array.tif',
          Seed().raw(note_photo(40, 30, 'Canon', canon_value_over_offsets)))
    write('tiff', 'maker_note_value_over_next_link.tif',
          Seed().raw(note_photo(40, 30, 'Canon', canon_value_over_link)))
    main_directory = lambda b: struct.unpack('<I', bytes(b[4:8]))[0]
    write('tiff', 'maker_note_aimed_at_main_directory.tif',
          Seed().raw(olympus_aimed_at(40, 30, main_directory)))
    write('tiff', 'maker_note_aimed_at_header.tif',
          Seed().raw(olympus_aimed_at(40, 30, lambda b: 2)))


def nikon_outside_moved_as_it_is(w, h):
    """A w x h photo whose Nikon note (offsets counted from its own TIFF header) moves as it is,
    its SRATIONAL value (tag 7) lying over that header, and whose tag 1 leads 8 bytes past the
    file's end."""
    def notes(at):
        note = b'Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08' + struct.pack('>H', 2)
        note += struct.pack('>HHII', 1, 3, 4, 0) + struct.pack('>HHII', 7, 10, 2, 0)
        note += struct.pack('>I', 0)
        return note.ljust(56, b'\0'), [(at, 56)]
    b = bytearray(note_photo(w, h, 'NIKON', notes))
    note = 8 + w * h * 3 + len('NIKON') + 1
    note += note % 2
    b[note + 28:note + 32] = struct.pack('>I', len(b) + 8 - (note + 10))
    return bytes(b)


def canon_probing_past_the_end(offsets, entries):
    """notes() of a Canon note whose one IFD-type entry holds `offsets` sub-directory offsets, all
    aimed at a place of the note that reads as a directory of `entries` entries, whose table runs
    past the file's end: probed at no cost but its first bytes, it would cost the photo saved
    again (the file longer by its alpha, the note nearer its start) more than the first."""
    def notes(at):
        probe = at + 18 + 4 * offsets
        note = struct.pack('<HHHII', 1, 0x7001, 13, offsets, at + 18) + struct.pack('<I', 0)
        note += struct.pack('<%dI' % offsets, *([probe] * offsets))
        note += struct.pack('<H', entries) + bytes(30)
        return note, [(at, len(note))]
    return notes


def notes_starting_together_tail(offsets, aims):
    """notes() of a Canon note (canon_probing_note) named by two entries, the second naming it
    with 2 more bytes behind it that nothing points at."""
    def notes(at):
        blob, [(note, size)] = canon_probing_note(offsets, aims)(at)
        return blob + b'\x5a\x5a', [(note, size), (note, size + 2)]
    return notes


def note_resave_seeds():
    """Maker notes a saved photo once saved otherwise: a Canon note named by two entries whose
    offsets lead into the file's own strip and directories and past its end (written twice, each
    copy's offsets led into the other one), the same named once 2 bytes longer, a Nikon note
    moved as it is whose offset past the end then led into the main directory, a Canon note
    probing a directory whose table runs past the file's end, and a Canon note whose offsets lead
    across the picture (a save leaves them as they are, and the photo saved lays its values
    there: two zero bytes of one once read as the note's directory)."""
    write('tiff', 'maker_note_named_twice_aimed_at_the_file.tif',
          Seed().raw(note_photo(4, 4, 'Canon',
                                named_many_times(canon_probing_note(8, lambda k: 8 + 60 * k), 2))))
    write('tiff', 'maker_notes_starting_together_one_longer.tif',
          Seed().raw(note_photo(4, 4, 'Canon',
                                notes_starting_together_tail(8, lambda k: 8 + 60 * k))))
    write('tiff', 'maker_note_moved_as_it_is_past_the_end.tif',
          Seed().raw(nikon_outside_moved_as_it_is(4, 4)))
    write('tiff', 'maker_note_probing_past_the_end.tif',
          Seed().raw(note_photo(40, 30, 'Canon', canon_probing_past_the_end(20, 60))))
    write('tiff', 'maker_note_aimed_across_the_picture.tif',
          Seed().raw(note_photo(8, 8, 'Canon', canon_probing_note(40, lambda k: 10 + 4 * k))))


def canon_aimed_into_main_directory(w, h, into):
    """A w x h Canon photo of two maker notes: the first holds an IFD-type entry whose offset
    leads `into` bytes into the main directory, the second, at the file's end, cannot be read
    and keeps its place, so that the save writes the file's own blocks in front of it and leaves
    free space there."""
    def notes(at):
        note = struct.pack('<HHHII', 1, 0x7001, 13, 1, 0) + struct.pack('<I', 0)
        note = note.ljust(20, b'\0')
        return note, [(at, 20), (at, 20)]
    b = bytearray(note_photo(w, h, 'Canon', notes))
    note = 8 + w * h * 3 + len('Canon') + 1
    note += note % 2
    main = struct.unpack('<I', bytes(b[4:8]))[0]
    b[note + 10:note + 14] = struct.pack('<I', main + into)
    exif = note + 20
    b[exif + 2 + 12 + 8:exif + 2 + 12 + 12] = struct.pack('<I', len(b))
    return bytes(b) + bytes(20)


def note_into_own_seeds():
    """Maker notes whose offsets lead into the file's own bytes, which the save writes elsewhere:
    a Canon note aimed into the main directory beside a note that keeps its place behind it (the
    save left free space where the directory lay, which the saved photo's walk read as a
    sub-directory of no entries). The photos of two Canon notes the fuzz runs found are kept in
    corpus/tiff as found: maker_notes_one_aimed_where_the_save_leaves_free_space.tif (the same,
    moved note) and maker_notes_one_kept_in_place_leading_where_the_other_moves.tif (a note that
    keeps its place, whose offset into the EXIF block led into the other note's copy),
    maker_notes_kept_in_place_leading_in_front_of_themselves.tif (two notes that start together
    and keep their place, an offset leading to the free space the save leaves in front of them,
    behind a byte of padding); and so is
    the photo of a Nikon note a fuzz run found,
    maker_note_kept_in_place_leading_where_the_save_writes_a_value.tif (a note that keeps its
    place, whose preview directory's pointer led into the file's own values, where the save wrote
    a value whose zeros read as a directory of no entries); and so are the photos of two Canon
    notes a fuzz run found whose sub-directory pointer leads to a directory at the file's end,
    its next link cut by the end: maker_notes_leading_to_a_directory_whose_link_the_file_ends_in.tif
    (the shared repro photo of two notes cut short; one note moved and carried the directory with
    the part of the link the file held) and
    maker_notes_kept_in_place_leading_to_a_directory_cut_by_the_file_end.tif (notes that start
    together and keep their place, and the directory with them); and so is the photo of a Nikon
    note a fuzz run found, maker_note_moved_as_it_is_its_value_running_past_the_end_once_saved.tif
    (a value lying over the note's directory, inside the file read, runs past the end of the file
    written, which drops the bytes the file ends in); and so is the photo of two overlapping Canon
    notes a fuzz run found, maker_notes_overlapping_over_the_files_own_directories.tif (the longer
    note runs on over the file's Make value and EXIF block, which the shorter's offsets lead to);
    and so is the photo of a Canon note a fuzz run found,
    maker_note_kept_in_place_its_directory_linking_into_a_value.tif (a note that keeps its place,
    one of whose offsets leads to a directory whose next link lies in an entry's value, where the
    save leaves free space)."""
    for into in (40, 100):
        write('tiff', 'maker_note_aimed_into_main_directory_%d.tif' % into,
              Seed().raw(canon_aimed_into_main_directory(4, 4, into)))


def maker_note_seeds():
    """Maker notes whose entries share arrays of sub-directory offsets: queued entry by offset,
    a megabyte of them once took minutes and gigabytes before any limit acted. One array shared
    by 200 entries (each walked once: the note moves), and 300 overlapping arrays of 800 (past
    the walk's budget: the note keeps its place)."""
    write('tiff', 'maker_note_shared_offset_array.tif', maker_note_arrays(200, 400, True))
    write('tiff', 'maker_note_overlapping_offset_arrays.tif', maker_note_arrays(300, 800, False))


def main():
    # zoMaskBBox, 16-bit samples, 2 x 2 at a stride of 5.
    write('map_edits', 'mask_box_16bit_odd_stride',
          Seed().u8(2).u8(1).u8(0).size(-1, 64, 2).size(-1, 64, 2).u8(1).fill(9, 7)
          .u8(0).u8(0).u8(0).u8(0).u8(0).i32(0))
    # zoDrawLine8u to (0, INT32_MIN) with radius 2, and far end points with radius 4.
    write('map_edits', 'stroke_int_min_end', stroke(20, 20, 0, 5, 0, -2**31, 2))
    write('map_edits', 'stroke_far_2_18', stroke(40, 30, 10, 12, 10 + 3 * 2**18, 12 + 2**18, 4))
    write('map_edits', 'stroke_far_2_30', stroke(40, 30, 5, 20, 5 - 2**29, 20 + 2**30, 4))
    # The colour-range stroke that painted a pixel 7 away on a 25 x 5 extent.
    write('brushes', 'colour_range_far_stroke', colour_range(25, 5, -24, 32767, 20, -32768, 5))
    write('brushes', 'colour_range_int_ends', colour_range(30, 20, -2**31, 3, 2**31 - 1, 9, 4))
    # zoScaleAlpha and zoShowImageAlpha with an infinite blur on 2 x 2, and a huge blur on 64 x 64.
    write('views', 'scale_alpha_infinite_blur',
          Seed().u8(3).size(-1, 64, 2).size(-1, 64, 2).u8(0).fill(4, 0x80)
          .u8(0).u8(200).u8(0).u8(10).u8(2).u8(0).u8(0).u8(0).i32(1))
    write('views', 'scale_alpha_huge_blur',
          Seed().u8(3).size(-1, 64, 48).size(-1, 64, 48).u8(0).fill(48 * 48, 0x64)
          .u8(0).u8(255).u8(0).u8(0).u8(5).u8(0).u8(0).u8(1))
    write('views', 'show_image_alpha_infinite_blur',
          Seed().u8(0).size(-1, 40, 2).size(-1, 40, 2).u8(0).u8(0).fill(16, 0x40).fill(4, 0x80)
          .fill(3, 9).u8(6).u8(2).u8(1).u8(255).u8(20).u8(20).u8(0).u8(200).u8(0).u8(10)
          .u8(0).u8(0).i32(1).u8(1))
    # zoRecoverDuringComputeOnly on 6 x 10 and 190 x 130: progress above its total.
    for w, h in ((6, 10), (190, 130)):
        s = Seed().u8(0).size(-1, 48, w).size(-1, 48, h).u8(0).u8(0).u8(0).u8(1)
        write('recovery', 'progress_%dx%d' % (w, h), s)
    # High-quality whole-photo computes of thin photos, a tiny region, and local computes whose
    # flag overflowed or widened the fixed band.
    rows = lambda y, x: 1 if y < 20 else (255 if y >= 44 else 126)
    write('compute', 'hq_thin_3x64', compute(3, 64, 1, rows))
    write('compute', 'hq_thin_1x64', compute(1, 64, 1, rows))
    cols = lambda y, x: 1 if x < 12 else (255 if x >= 28 else 126)
    write('compute', 'hq_tiny_region_7x3', compute(40, 40, 1, layout=1, roi=(16, 18, 7, 3)))
    for flags in (2**30, -1, 16384, 2**31 - 1):
        write('compute', 'local_flags_%d' % flags,
              compute(40, 40, 0, layout=1, roi=(4, 4, 30, 30), flags=flags))
    # A region above 937023 pixels, one row high: the standard strategy's band drawn from flags.
    write('compute', 'standard_local_wide_flags_2_30',
          compute(937030, 1, 0, layout=1, flags=2**30))
    # The error ring past its wrap, read, emptied and read again.
    write('error_ring', 'wrap_and_clear',
          Seed().u8(0).u16(40000).u8(1).u8(ord('a')).u8(0).u16(2000).u8(2).u8(ord('b'))
          .u8(ord('c')).u8(3).u8(0).u16(5).u8(0).u8(ord('d')).u8(3).u8(2).u8(3).u8(1).u8(3))
    # Channels whose data segment is cut short, or whose count says more than it holds.
    write('channel', 'data_cut_short',
          Seed().u8(1).u16(99).u8(1).u8(1).u8(0).i32(50))
    write('channel', 'count_too_large',
          Seed().u8(0).u16(2).u8(1).u8(0).u8(3).u8(10).u8(5))
    write('channel', 'info_cut_short',
          Seed().u8(1).u16(300).u8(1).u8(0).u8(0).i32(20))

    # Preferences files: a list whose count asks for 12.8 GB, the same as an item of a text list,
    # and values QtCore writes (a list of two ints, a colour, a date).
    huge = b'@Variant(\\0\\0\\0\\t\\x17\\xd7\\x84\\0)'
    write('prefs', 'list_of_400_million',
          Seed().raw(b'[General]\nUSE_LAYER_MASK=1\nCREATE_NEW_LAYER=' + huge + b'\n'))
    write('prefs', 'huge_list_in_a_text_list',
          Seed().raw(b'[General]\nAUTO_PLUGIN_LISTENING_ID=a, ' + huge + b'\n'))
    write('prefs', 'values_qt_writes',
          Seed().raw(b'[General]\nLIST=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x2\\0\\0\\0'
                     b'\\x2\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\0\\x5)\n'
                     b'BG_COLOR=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\x80\\x80\\x80'
                     b'\\x80\\x80\\x80\\0\\0)\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n'
                     b'[window]\nsize=@Size(640 480)\n'))
    # Date-times in a named time zone and at a fixed offset, a CBOR map and non-ASCII text with
    # '@' and '(', as QtCore writes them.
    write('prefs', 'zones_cbor_and_texts_qt_writes',
          Seed().raw(b'[General]\nAUTO_PLUGIN_LISTENING_ID=id@host (caf\xc3\xa9)\n'
                     b'CBOR=@Variant(\\0\\0\\0\\x98\\0\\0\\0\\x6\\xa1\\x1\\x63one)\n'
                     b'WHEN=@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\0%\\x8d\\xc9\\0\\x89T@'
                     b'\\x3\\0\\0\\0\\x18\\0\\x45\\0u\\0r\\0o\\0p\\0\\x65\\0/\\0P\\0\\x61'
                     b'\\0r\\0i\\0s)\n'))
    # Host-run records: sizes as the filter makes them, then rows past their channel.
    write('record', 'as_the_filter_makes_them',
          Seed().fill(320, 0).u8(5).u8(3).u8(1).u8(0).u8(1).u8(0).u16(60).u8(1).u16(24)
          .i32(50).i32(50).i32(80).i32(32))
    write('record', 'rows_past_the_channel',
          Seed().fill(320, 0).u8(250).i32(2**20).u8(250).i32(2**12).u8(0).u8(250).i32(2**22)
          .u8(0).u8(250).i32(2**20).u8(1).u16(100).u8(1).u16(100))
    # The filter: kept blocks of 8 bytes handed in (parameters written past their end before),
    # then parameters, prepare and finish; a 32-bit rectangle of about 1.4e9 x 1.4e9.
    write('filter', 'eight_byte_blocks',
          Seed().u8(8).u8(8).u8(0).fill(4 * 81, 128).u8(0).u8(0).u8(1).u8(1).u8(8).fill(8, 0x5A)
          .u8(1).u8(8).fill(8, 0x5A).u8(3).u8(0).u8(1).u8(4))
    write('filter', 'rect_1_4e9',
          Seed().u8(4).u8(4).u8(0).fill(4 * 25, 200).u8(0).u8(1).u8(20).u8(20).u8(200)
          .i32(1400000000).u8(200).i32(1400000000).u8(1).u8(0).u8(0).u8(2).u8(2).u8(1))
    tiff_seeds()
    directory_chain_seeds()
    chained_block_seeds()
    maker_note_seeds()
    note_walk_seeds()
    note_resave_seeds()
    note_into_own_seeds()


if __name__ == '__main__':
    main()
