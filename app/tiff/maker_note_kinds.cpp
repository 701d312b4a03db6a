// maker_note_kinds.cpp - the table of maker-note kinds, in the order metadata tools try them.
#include "maker_note_kinds.h"

#include <QList>

#include <cctype>
#include <iterator>
#include <string_view>

namespace zotiff {

namespace {

using namespace std::string_view_literals;

using Kind = MakerNoteKind;

bool startsWith(const QByteArray& bytes, std::string_view prefix)
{
  return std::string_view(bytes.constData(), size_t(bytes.size())).substr(0, prefix.size()) == prefix;
}

unsigned char at(const QByteArray& bytes, qsizetype i)
{
  return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
}

// Kodak's directory notes (no header): a plausible entry count and first entry, in either order.
bool kodakDirectory(const QByteArray& n)
{
  if (n.size() < 8) return false;
  const bool big = at(n, 0) == 0 && at(n, 1) >= 2 && at(n, 1) <= 0x7f && at(n, 4) == 0 &&
                   at(n, 5) >= 1 && at(n, 5) <= 12 && at(n, 6) == 0 && at(n, 7) == 0;
  const bool little = at(n, 0) >= 2 && at(n, 0) <= 0x7f && at(n, 1) == 0 && at(n, 4) >= 1 &&
                      at(n, 4) <= 12 && at(n, 5) == 0 && at(n, 8) == 0 && at(n, 9) == 0;
  return big || little;
}

// Kodak notes that are a byte-order mark and then the directory.
bool kodakMarkedDirectory(const QByteArray& n)
{
  return (startsWith(n, "MM\0"sv) && at(n, 3) >= 2 && at(n, 3) <= 0x7f) ||
         (startsWith(n, "II"sv) && at(n, 2) >= 2 && at(n, 2) <= 0x7f && at(n, 3) == 0);
}

// A TIFF header whose first directory follows it, as some Kodak and Ricoh notes start.
bool tiffHeaderAtStart(const QByteArray& n)
{
  return startsWith(n, "MM\0\x2a\0\0\0\x08"sv) || startsWith(n, "II\x2a\0\x08\0\0\0"sv);
}

bool notTiffHeader(const QByteArray& n) { return !tiffHeaderAtStart(n); }

// Kodak's text notes of its "Eastman Kodak" and serial-number kinds, and its other binary ones.
bool kodakText(const QByteArray& n)
{
  return n.mid(8, 13) == "Eastman Kodak" ||
         (startsWith(n, "\x01\0"sv) && n.size() >= 12 && at(n, 6) == 4 && at(n, 7) == 0);
}

bool notAoc(const QByteArray& n) { return !startsWith(n, "AOC\0"sv); }

// Minolta's binary notes (not EXIF-based) start with one of these.
bool minoltaDirectory(const QByteArray& n)
{
  for (const std::string_view binary : {"MLY0"sv, "KC"sv, "+M+M"sv, "\xd7"sv})
    if (startsWith(n, binary)) return false;
  return true;
}

bool leicaX(const QByteArray& n)
{
  if (!startsWith(n, "LEICA\0"sv) || at(n, 7) != 0) return false;
  for (const unsigned char version : {0x01, 0x04, 0x05, 0x06, 0x07, 0x10, 0x1a})
    if (at(n, 6) == version) return true;
  return false;
}

bool leicaQ(const QByteArray& n)
{
  return startsWith(n, "LEICA\0"sv) && (at(n, 6) == 8 || at(n, 6) == 9) && at(n, 7) == 0;
}

bool threeDigits(const QByteArray& n)
{
  return n.size() >= 3 && std::isdigit(at(n, 0)) && std::isdigit(at(n, 1)) && std::isdigit(at(n, 2));
}

bool hpBinary(const QByteArray& n) { return startsWith(n, "610"sv) && at(n, 3) <= 4; }

bool samsungStmn(const QByteArray& n) { return startsWith(n, "STMN"sv) && threeDigits(n.mid(4)); }

// Samsung's directory notes: a first entry of tag 1, UNDEFINED, 4 bytes "0100", either order.
bool samsungDirectory(const QByteArray& n)
{
  return (n.mid(2, 8) == QByteArray("\0\x01\0\x07\0\0\0\x04", 8) ||
          n.mid(1, 9) == QByteArray("\0\x01\0\x07\0\x04\0\0\0", 9)) &&
         n.mid(10, 4) == "0100";
}

// A note of printable text, NULs after it allowed.
bool plainText(const QByteArray& n)
{
  qsizetype end = n.size();
  while (end > 0 && n[end - 1] == '\0') --end;
  if (end == 0) return false;
  for (qsizetype i = 0; i < end; ++i) {
    const unsigned char c = at(n, i);
    if (!(c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7e))) return false;
  }
  return true;
}

struct Row {
  Kind kind;
  const char* make;  // prefixes of the Make, '|' between them; null for any
  std::string_view signatures[5];  // the note starts with one of them; none for any
  bool (*also)(const QByteArray& note);
};

constexpr Kind::Order kEither = Kind::kEitherOrder;

// The tags metadata tools follow to a sub-directory whatever their stored type (exiftool's
// Nikon, Olympus and Ricoh tables): Nikon's preview and scan directories, stored as LONGs; the
// Olympus sections (Equipment, CameraSettings, RawDevelopment, ImageProcessing, FocusInfo, ...),
// which the E-1 and E-300 store as UNDEFINED blocks holding the directory; Ricoh's camera info,
// a block that starts with "[Ricoh Camera Info]\0" in front of a big-endian directory, whose
// offsets count from the block's "[" in the Caplio RR1's notes and from the file's TIFF header in
// every other Ricoh's; Sony's 0xb028, a LONG leading to the Minolta-style directory the
// DSLR-A100 writes.
constexpr SubDirectoryTag kNikonDirectories[] = {
    {0x0011, 0, false}, {0x0e10, 0, false}, {0, 0, false}};
constexpr SubDirectoryTag kOlympusDirectories[] = {
    {0x2010, 0, false}, {0x2020, 0, false}, {0x2030, 0, false}, {0x2031, 0, false},
    {0x2040, 0, false}, {0x2050, 0, false}, {0x2100, 0, false}, {0x2200, 0, false},
    {0x2300, 0, false}, {0x2400, 0, false}, {0x2500, 0, false}, {0x2600, 0, false},
    {0x2700, 0, false}, {0x2800, 0, false}, {0x2900, 0, false}, {0x3000, 0, false},
    {0x4000, 0, false}, {0x5000, 0, false}, {0, 0, false}};
constexpr SubDirectoryTag kRicohDirectories[] = {{0x2001, 20, true, "Caplio RR1"},
                                                 {0, 0, false}};
constexpr SubDirectoryTag kSonyDirectories[] = {{0xb028, 0, false}, {0, 0, false}};

// The preview image Casio's second kind of note and Pentax's notes point at from their own
// directory: PreviewImageStart (0x0004) and PreviewImageLength (0x0003), as exiftool's Casio
// Type2 and Pentax tables name them.
constexpr DataPointerTag kPreviewPointers[] = {{0x0004, 0x0003}, {0, 0}};

// exiftool's maker-note table (Image::ExifTool::MakerNotes) in its order, for the kinds whose
// layout it documents; notes of a kind it parses only by guessing are left out, so that they
// keep their place.
const Row kRows[] = {
    {{"Apple", Kind::kNote, 14, 0, kEither, false}, nullptr, {"Apple iOS\0"sv}, nullptr},
    {{"Nikon", Kind::kOwnHeader, 10, 0, kEither, false, kNikonDirectories}, nullptr,
     {"Nikon\0\x02"sv}, nullptr},
    {{"Canon", Kind::kFileHeader, 0, 0, kEither, false, nullptr, true}, "Canon", {}, nullptr},
    {{"Casio (QVC)", Kind::kFileHeader, 6, 0, kEither, false, nullptr, false, kPreviewPointers},
     nullptr, {"QVC\0"sv, "DCI\0"sv}, nullptr},
    {{"Casio", Kind::kFileHeader, 0, 0, kEither, false}, "CASIO", {}, nullptr},
    {{"FLIR", Kind::kFileHeader, 0, 0, kEither, false}, "FLIR Systems", {}, nullptr},
    {{"FujiFilm", Kind::kNote, 8, 0, Kind::kLittleEndian, true}, nullptr,
     {"FUJIFILM"sv, "GENERALE"sv}, nullptr},
    {{"GE", Kind::kFileHeader, 18, 0, kEither, false}, nullptr, {"GE\0\0"sv, "GENIC\0"sv}, nullptr},
    {{"Hasselblad", Kind::kFileHeader, 0, 0, kEither, false}, "Hasselblad", {}, nullptr},
    {{"HP (binary)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr,
     {"IIII\x04\0"sv, "IIII\x06\0"sv}, nullptr},
    {{"HP (610)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {}, hpBinary},
    {{"ISL", Kind::kOwnHeader, 16, 0, kEither, false}, nullptr, {"ISLMAKERNOTE000\0"sv}, nullptr},
    {{"JVC", Kind::kFileHeader, 4, 0, kEither, false}, nullptr, {"JVC "sv}, nullptr},
    {{"JVC (text)", Kind::kNoDirectory, 0, 0, kEither, false}, "JVC|Victor", {"VER:"sv}, nullptr},
    {{"Kodak (KDK)", Kind::kNoDirectory, 0, 0, kEither, false}, "EASTMAN KODAK", {"KDK"sv}, nullptr},
    {{"Kodak (text)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {}, kodakText},
    {{"Kodak (TIFF)", Kind::kOwnHeader, 0, 0, kEither, false}, "EASTMAN KODAK|KODAK", {},
     tiffHeaderAtStart},
    {{"Kodak (marked)", Kind::kFileHeader, 2, 0, kEither, false}, "EASTMAN KODAK|KODAK", {},
     kodakMarkedDirectory},
    {{"Kodak (directory)", Kind::kFileHeader, 0, 0, kEither, false}, "EASTMAN KODAK|KODAK", {},
     kodakDirectory},
    {{"Kodak (binary)", Kind::kNoDirectory, 0, 0, kEither, false}, "EASTMAN KODAK|KODAK", {}, notAoc},
    {{"Minolta (MINOL)", Kind::kFileHeader, 8, 0, kEither, false}, nullptr,
     {"MINOL\0"sv, "CAMER\0"sv}, nullptr},
    {{"Minolta", Kind::kFileHeader, 0, 0, kEither, false}, "Konica Minolta|Minolta", {},
     minoltaDirectory},
    {{"Minolta (binary)", Kind::kNoDirectory, 0, 0, kEither, false}, "Konica Minolta|Minolta", {},
     nullptr},
    {{"Motorola", Kind::kNote, 8, 0, kEither, false}, nullptr, {"MOT\0"sv}, nullptr},
    {{"Nikon (old)", Kind::kFileHeader, 8, 0, Kind::kLittleEndian, false, kNikonDirectories},
     nullptr, {"Nikon\0\x01"sv}, nullptr},
    {{"Nikon (no header)", Kind::kFileHeader, 0, 0, kEither, false, kNikonDirectories}, "NIKON", {},
     nullptr},
    {{"Nintendo", Kind::kFileHeader, 0, 0, kEither, false}, "Nintendo", {}, nullptr},
    {{"Olympus (OLYMP)", Kind::kFileHeader, 8, 0, kEither, false, kOlympusDirectories}, nullptr,
     {"OLYMP\0"sv, "EPSON\0"sv}, nullptr},
    {{"Olympus (OLYMPUS)", Kind::kNote, 12, 0, kEither, false, kOlympusDirectories}, nullptr,
     {"OLYMPUS\0"sv}, nullptr},
    {{"Olympus (OM SYSTEM)", Kind::kNote, 16, 0, kEither, false, kOlympusDirectories}, nullptr,
     {"OM SYSTEM\0"sv}, nullptr},
    {{"Leica (M8)", Kind::kNote, 8, 8, kEither, false}, "Leica Camera AG", {"LEICA\0\0\0"sv},
     nullptr},
    {{"Leica (M9)", Kind::kNote, 8, 0, kEither, false}, "Leica Camera AG", {"LEICA0"sv}, nullptr},
    {{"Leica (X)", Kind::kNote, 8, 0, kEither, false}, nullptr, {}, leicaX},
    {{"Leica (M Monochrom)", Kind::kFileHeader, 8, 0, kEither, false}, nullptr,
     {"LEICA\0\x02\xff"sv}, nullptr},
    {{"Leica (Q)", Kind::kFileHeader, 8, 0, kEither, false}, nullptr, {}, leicaQ},
    {{"Leica (M10)", Kind::kFileHeader, 8, 0, kEither, false}, "Leica Camera AG",
     {"LEICA\0\x02\0"sv}, nullptr},
    {{"Leica (D-Lux)", Kind::kFileHeader, 18, 0, kEither, false}, nullptr,
     {"LEICA CAMERA AG\0"sv}, nullptr},
    {{"Panasonic", Kind::kFileHeader, 12, 0, kEither, false}, nullptr, {"Panasonic"sv}, nullptr},
    {{"Panasonic (binary)", Kind::kNoDirectory, 0, 0, kEither, false}, "Panasonic", {"MKE"sv},
     nullptr},
    {{"Pentax (AOC)", Kind::kFileHeader, 6, 0, kEither, false, nullptr, false, kPreviewPointers},
     nullptr, {"AOC\0"sv}, nullptr},
    {{"Pentax (Asahi)", Kind::kFileHeader, 0, 0, kEither, false, nullptr, false, kPreviewPointers},
     "Asahi", {}, nullptr},
    {{"Pentax (binary)", Kind::kNoDirectory, 0, 0, kEither, false}, "PENTAX", {}, threeDigits},
    {{"Pentax (PENTAX)", Kind::kNote, 10, 0, kEither, false, nullptr, false, kPreviewPointers},
     nullptr, {"PENTAX \0"sv}, nullptr},
    {{"Pentax (S1)", Kind::kNote, 12, 0, kEither, false}, nullptr,
     {"S1\0\0\0\0\0\0\x0c\0\0\0"sv}, nullptr},
    {{"Ricoh (Pentax)", Kind::kNote, 8, 0, kEither, false}, nullptr, {"RICOH\0II"sv, "RICOH\0MM"sv},
     nullptr},
    {{"Ricoh (TIFF)", Kind::kOwnHeader, 0, 0, kEither, false}, "RICOH|PENTAX RICOH", {},
     tiffHeaderAtStart},
    {{"Ricoh", Kind::kFileHeader, 8, 0, kEither, false, kRicohDirectories}, "RICOH|PENTAX RICOH",
     {"Ricoh"sv, "RICOH"sv, "      "sv, "MM\0\x2a"sv, "II\x2a\0"sv}, notTiffHeader},
    {{"Ricoh (text)", Kind::kNoDirectory, 0, 0, kEither, false}, "RICOH", {}, nullptr},
    {{"Samsung (STMN)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {}, samsungStmn},
    {{"Samsung", Kind::kNote, 0, 0, kEither, false}, "SAMSUNG", {}, samsungDirectory},
    {{"Sanyo", Kind::kFileHeader, 8, 0, kEither, false}, "SANYO", {"SANYO"sv}, nullptr},
    {{"Sigma", Kind::kFileHeader, 10, 0, kEither, false}, "SIGMA|FOVEON", {"SIGMA"sv, "FOVEON"sv},
     nullptr},
    {{"Sony", Kind::kFileHeader, 12, 0, kEither, false, kSonyDirectories}, nullptr,
     {"SONY DSC"sv, "SONY CAM"sv, "SONY MOBILE"sv, "\0\0SONY PIC\0"sv, "VHAB     \0"sv}, nullptr},
    {{"Sony (SONY PI)", Kind::kFileHeader, 12, 0, kEither, false}, nullptr, {"SONY PI\0"sv}, nullptr},
    {{"Sony (PREMI)", Kind::kFileHeader, 8, 0, kEither, false}, nullptr, {"PREMI\0"sv}, nullptr},
    {{"Sony (PIC)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {"SONY PIC\0"sv}, nullptr},
    {{"Sony Ericsson", Kind::kNote, 20, 12, kEither, false}, nullptr, {"SEMC MS\0"sv}, nullptr},
    {{"Sony (no header)", Kind::kFileHeader, 0, 0, kEither, false, kSonyDirectories}, "SONY", {},
     nullptr},
    {{"text", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {}, plainText},
    {{"binary (LSI1)", Kind::kNoDirectory, 0, 0, kEither, false}, nullptr, {"LSI1\0"sv}, nullptr},
};

// Whether `make` starts with one of the '|'-separated `prefixes`, without regard to case.
bool madeBy(const QByteArray& make, const char* prefixes)
{
  if (!prefixes) return true;
  // Looked at for every note of a file, which may hold thousands: no copies.
  const std::string_view all(prefixes);
  for (size_t from = 0; from <= all.size();) {
    const size_t bar = std::min(all.find('|', from), all.size());
    const std::string_view prefix = all.substr(from, bar - from);
    if (prefix.size() <= size_t(make.size()) &&
        QByteArrayView(make.constData(), qsizetype(prefix.size()))
                .compare(QByteArrayView(prefix.data(), qsizetype(prefix.size())),
                         Qt::CaseInsensitive) == 0)
      return true;
    from = bar + 1;
  }
  return false;
}

// Whether `model` is one of the '|'-separated `names`, or starts with one followed by a space or
// a NUL, without regard to case.
bool modelNamed(const QByteArray& model, const char* names)
{
  for (const QByteArray& name : QByteArray(names).split('|')) {
    if (model.left(name.size()).compare(name, Qt::CaseInsensitive) != 0) continue;
    if (model.size() == name.size() || model[name.size()] == ' ' || model[name.size()] == '\0')
      return true;
  }
  return false;
}

}  // namespace

bool offsetsFromBlock(const SubDirectoryTag& tag, const QByteArray& model)
{
  return tag.blockBasedModels && modelNamed(model, tag.blockBasedModels);
}

const MakerNoteKind* makerNoteKind(const QByteArray& make, const QByteArray& note)
{
  return MakerNoteKinds(make).of(note);
}

MakerNoteKinds::MakerNoteKinds(const QByteArray& make)
{
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (madeBy(make, kRows[i].make)) rows_.push_back(std::uint16_t(i));
}

const MakerNoteKind* MakerNoteKinds::of(const QByteArray& note) const
{
  for (const std::uint16_t i : rows_) {
    const Row& row = kRows[i];
    bool signature = row.signatures[0].empty();
    for (const std::string_view s : row.signatures)
      signature = signature || (!s.empty() && startsWith(note, s));
    if (!signature || (row.also && !row.also(note))) continue;
    return &row.kind;
  }
  return nullptr;
}

}  // namespace zotiff
