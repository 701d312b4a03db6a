#!/usr/bin/env python3
"""Rebuilds the camera EXIF blocks of this folder, and SOURCES.md, from the Debian packages that
ship the photos.

usage: extract.py [DEB_FOLDER]    (needs apt-get, dpkg-deb and exiftool; DEB_FOLDER keeps the
                                   downloaded packages, a temporary folder by default)

Each block is the TIFF payload of the photo's APP1 "Exif" segment (a file that already is a bare
EXIF block is taken whole), every byte at its offset. IFD1's JPEG thumbnail is cut off, and IFD0's
next-directory offset set to 0, only when the thumbnail is the last thing in the block and exiftool
then lists every tag outside IFD1 exactly as before; otherwise the block stays whole.
"""
import os, re, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOEXIF = ('golang-github-rwcarlsen-goexif-dev', '0.0~git20190401.9e8deec-2')
SAMPLES = 'usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples/'
# name, package, version, path in the package, licence of the file (the package's copyright file)
CAMERAS = [
    ('canon-powershot-a590-is', 'lirc-doc', '0.10.1-7.2', 'usr/share/doc/lirc/images/atwf83.jpg', 'GPL-2.0+'),
    ('canon-powershot-g10', 'luma.led-matrix-doc', '1.7.0-1', 'usr/share/doc/luma.led-matrix-doc/html/_images/IMG_2810.JPG', 'Expat'),
    ('canon-eos-40d', 'argyll-doc', '2.3.1+repack-1.1', 'usr/share/doc/argyll-doc/i1m.jpg', 'AGPL-3'),
    ('canon-eos-550d', 'expeyes', '5.3.0+repack-3', 'usr/share/eyesj/helpFiles/pics/accesoryset.jpg', 'GPL-3'),
    ('canon-powershot-sd1200-is', *GOEXIF, SAMPLES + '2010-06-20-20-07-39-sep-2010-06-20-20-07-39a.jpg', 'BSD-2-clause'),
    ('nikon-d7000', 'hackrf-doc', '2022.09.1-3', 'usr/share/doc/hackrf/html/_images/HackRF-One-fd0-0009.jpeg', 'GPL-2+'),
    ('nikon-d80', *GOEXIF, SAMPLES + '2011-10-28-18-25-43-sep-2011-10-28-18-25-43.jpg', 'BSD-2-clause'),
    ('nikon-coolpix-l21', 'freedombox-doc-en', '23.6.2+deb12u2', 'usr/share/freedombox/manual/en/images/apu1d_thumb.jpg', 'CC-BY-SA-4.0'),
    ('pentax-k-7', 'lxqt-themes', '1.2.0-1', 'usr/share/lxqt/wallpapers/after-the-rain.jpg', 'LGPL-2.1+'),
    ('pentax-optio-s6', *GOEXIF, SAMPLES + '2006-12-17-07-09-14-sep-2006-12-17-07-09-14a.jpg', 'BSD-2-clause'),
    ('sony-dsc-s600', *GOEXIF, SAMPLES + '2010-06-08-04-44-24-sep-2010-06-08-04-44-24a.jpg', 'BSD-2-clause'),
    ('fujifilm-finepix-f810', 'pinpoint', '1:0.1.8-6', 'usr/share/doc/pinpoint/examples/bg.jpg', 'LGPL-2.1+'),
    ('olympus-fe370', *GOEXIF, SAMPLES + '2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg', 'BSD-2-clause'),
    ('olympus-c-50z', 'palapeli-data', '4:22.12.3-1', 'usr/share/palapeli/collection/cincinnati-bridge.jpg', 'GPL-2+'),
    ('panasonic-dmc-gf1', 'gdk-pixbuf-tests', '2.42.10+dfsg-1+deb12u4', 'usr/libexec/installed-tests/gdk-pixbuf/bug143608-comment.jpg', 'GPL-2+'),
    ('kodak-dx7630', 'tagua-data', '1.0~alpha2-16-g618c6a0-3', 'usr/share/tagua/themes/wallpapers/Dark_Sunset.jpg', 'GPL'),
    ('casio-ex-z500', 'tagua-data', '1.0~alpha2-16-g618c6a0-3', 'usr/share/tagua/themes/wallpapers/Dark_Waters.jpg', 'GPL'),
    ('samsung-sm-a520f', 'libvisp-doc', '3.5.0-4', 'usr/share/doc/libvisp-dev/html/img-mbot-camera-support.jpg', 'GPL-2'),
    ('apple-iphone-4s', *GOEXIF, SAMPLES + 'has-lens-info.jpg', 'BSD-2-clause'),
    ('apple-iphone-7', *GOEXIF, SAMPLES + 'raw.exif', 'BSD-2-clause'),
    ('konica-minolta-dimage-z5', 'mate-backgrounds', '1.26.0-1', 'usr/share/backgrounds/mate/nature/Wood.jpg', 'GPL-2+'),
    ('motorola-moto-g5-plus', 'coreboot-utils-doc', '4.15~dfsg-3', 'usr/share/doc/coreboot-utils/html/_images/dg43gt_full.jpg', 'CC-BY-4.0'),
    ('jvc-gz-mg77', 'euslisp-dev', '9.27+dfsg-7', 'usr/share/euslisp/models/irt83b1-panel.jpg', 'BSD-3-clause'),
    ('htc-one-m8', *GOEXIF, SAMPLES + 'geodegrees_as_string.jpg', 'BSD-2-clause'),
    ('xiaomi-mi-a3', 'forensics-samples-files', '1.1.4-5', 'usr/share/forensics-samples/original-files/pic2/IMG_20200124_231153.jpg', 'CC-BY-SA-4.0'),
    ('nokia-n9', 'plasma-workspace-wallpapers', '4:5.27.5-2', 'usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg', 'GPL-2+'),
    ('hp-photosmart-735', 'lxqt-themes', '1.2.0-1', 'usr/share/lxqt/wallpapers/fog.jpg', 'LGPL-2.1+'),
]


def exif_payload(data, path):
    """The TIFF payload of a JPEG's first APP1 Exif segment, or of a bare EXIF block."""
    if data[:6] == b'Exif\0\0':
        data = data[6:]
    if data[:4] in (b'II*\0', b'MM\0*'):
        return data
    pos = 2
    while data[:2] == b'\xff\xd8' and pos + 4 <= len(data) and data[pos] == 0xFF:
        marker, length = data[pos + 1], struct.unpack_from('>H', data, pos + 2)[0]
        if marker in (0xD9, 0xDA):
            break
        if marker == 0xE1 and data[pos + 4:pos + 10] == b'Exif\0\0':
            return data[pos + 10:pos + 2 + length]
        pos += 2 + length
    sys.exit('no EXIF block in ' + path)


def listing(block):
    """exiftool's listing of a block, without IFD1, the thumbnail and what depends on the file."""
    out = subprocess.run(['exiftool', '-a', '-G0:1', '-u', '-n', '-s', '-'], input=block,
                         capture_output=True, check=True).stdout.decode('latin-1').splitlines()
    return [l for l in out if not re.match(r'\[(File|EXIF:IFD1|Composite)', l)
            and 'ThumbnailImage' not in l]


def without_thumbnail(block):
    """The block cut at IFD1's JPEG thumbnail when nothing else lies past it, and what was done."""
    e = '<' if block[:2] == b'II' else '>'
    u16 = lambda o: struct.unpack_from(e + 'H', block, o)[0]
    u32 = lambda o: struct.unpack_from(e + 'I', block, o)[0]
    ifd0 = u32(4)
    next_at = ifd0 + 2 + 12 * u16(ifd0)
    ifd1 = u32(next_at)
    if ifd1 == 0:
        return block, 'no IFD1'
    entries = {u16(ifd1 + 2 + 12 * i): ifd1 + 2 + 12 * i + 8 for i in range(u16(ifd1))}
    if 513 not in entries or 514 not in entries:
        return block, 'IFD1 without thumbnail'
    start, length = u32(entries[513]), u32(entries[514])
    # A byte or two of padding may follow the thumbnail at the end of the segment.
    if start + length < len(block) - 2:
        return block, 'thumbnail not at the end: kept whole'
    cut = bytearray(block[:start])
    struct.pack_into(e + 'I', cut, next_at, 0)
    if listing(bytes(cut)) != listing(block):
        return block, 'data past the thumbnail: kept whole'
    return bytes(cut), 'thumbnail cut (%d of %d bytes kept)' % (start, len(block))


def maker_note_kind(block):
    found = re.search(r'\) (MakerNote\w+) \(SubDirectory\)', subprocess.run(
        ['exiftool', '-v1', '-'], input=block, capture_output=True).stdout.decode('latin-1'))
    return found.group(1) if found else 'none'


def main():
    debs = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp()
    rows = []
    for name, package, version, path, licence in CAMERAS:
        prefix = '%s_%s_' % (package, version.replace(':', '%3a'))
        if not any(f.startswith(prefix) for f in os.listdir(debs)):
            subprocess.run(['apt-get', 'download', '%s=%s' % (package, version)], cwd=debs, check=True)
        deb = os.path.join(debs, next(f for f in os.listdir(debs) if f.startswith(prefix)))
        tar = subprocess.run(['dpkg-deb', '--fsys-tarfile', deb], capture_output=True, check=True).stdout
        data = subprocess.run(['tar', '-xOf', '-', './' + path], input=tar, capture_output=True,
                              check=True).stdout
        block, note = without_thumbnail(exif_payload(data, path))
        with open(os.path.join(HERE, name + '.exif'), 'wb') as f:
            f.write(block)
        warnings = [l.split(': ', 1)[1] for l in listing(block) if re.match(r'\[ExifTool\]\s+Warning', l)]
        rows.append('| %s.exif | %d | %s | %s | %s | %s | /%s | %s | %s |' % (
            name, len(block), block[:2].decode(), maker_note_kind(block), package, version, path,
            licence, '; '.join([note] + warnings)))
    with open(os.path.join(HERE, 'SOURCES.md'), 'w') as f:
        f.write(HEAD)
        f.write('\n'.join(rows) + '\n')


HEAD = """# Camera EXIF blocks

Each `.exif` file is the EXIF block of a photo shipped in a Debian package: the TIFF-structured
payload of the JPEG's APP1 "Exif" segment, every byte at its offset, so that maker notes whose
offsets count from the TIFF header still read. IFD1's JPEG thumbnail was cut off (and IFD0's
next-directory offset set to 0) only where it was the last thing in the block; the notes column says
which. Warnings are exiftool's own on the block, the same as on the original photo. `extract.py`
rebuilds the files and this table from the packages (Debian 12, "bookworm").

Worth knowing when comparing listings: exiftool gives the PreviewImageStart of Casio, Olympus and
Minolta notes as a position in the file, so it reads larger in the JPEG by the TIFF header's place
there; the DiMAGE Z5 keeps its preview after the JPEG's image data, outside the block. The goexif
samples are JPEGs cut short after their EXIF segment.

| file | bytes | order | maker note (exiftool) | package | version | path in the package | licence | notes |
| --- | --- | --- | --- | --- | --- | --- | --- | --- |
"""

if __name__ == '__main__':
    main()
