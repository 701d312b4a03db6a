// photo_note_bench: what crafted maker notes cost the photo of a file run, beside a plain photo
// of the same size, run side by side in one process.
//
// Usage:
//   photo_note_bench [--offsets N] [--notes N] [--rounds N] [--dir DIR]
//     Builds a photo whose Canon note holds one IFD-type entry of N sub-directory offsets
//     (200,000 by default) leading to empty directories spread over 128 chunks of zeros, a photo
//     of N text notes (60,000 by default), and for each a plain photo of the same size (RGB
//     pixels that fill it); then loads and saves each, the rounds interleaved, and prints the
//     best time of each and the ratio to its plain twin. A count of 0 leaves its photo out.
//   photo_note_bench --resave FILE...
//     Loads and saves each file five times over, printing the size of each save, whether the
//     second is the same bytes as the first (a saved photo saved again must be) and whether the
//     last two are.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tiff_file.h"

namespace {


void put32(QByteArray& b, std::uint32_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[int(at) + i] = char(v >> (8 * i) & 0xff);
}

void append16(QByteArray& b, std::uint32_t v)
{
  b.append(char(v & 0xff)).append(char(v >> 8 & 0xff));
}

void append32(QByteArray& b, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i) & 0xff));
}

void appendEntry(QByteArray& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                 std::uint32_t value)
{
  append16(b, tag);
  append16(b, type);
  append32(b, count);
  append32(b, value);
}

// A little-endian RGB photo of w x h pixels in one strip at offset 8, then `area` (laid at the
// offset it is given, behind the pixels and the Make), an EXIF block naming the notes `notes`
// gives as (offset, size) pairs, and the main directory. With no notes, no EXIF block: the area
// is bytes nothing points at.
QByteArray photo(std::uint32_t w, std::uint32_t h, const char* make,
                 const std::function<QByteArray(std::uint32_t at,
                                                std::vector<std::pair<std::uint32_t, std::uint32_t>>*)>&
                     area)
{
  QByteArray b("II*\0\0\0\0\0", 8);
  for (std::uint32_t i = 0; i < w * h * 3; ++i) b.append(char((i * 37) % 256));
  const std::uint32_t makeAt = std::uint32_t(b.size());
  b.append(make).append('\0');
  if (b.size() % 2) b.append('\0');
  std::vector<std::pair<std::uint32_t, std::uint32_t>> notes;
  b += area(std::uint32_t(b.size()), &notes);
  if (b.size() % 2) b.append('\0');
  std::uint32_t exif = 0;
  if (!notes.empty()) {
    exif = std::uint32_t(b.size());
    append16(b, std::uint32_t(notes.size()));
    for (const auto& [at, size] : notes) appendEntry(b, 37500, 7, size, at);
    append32(b, 0);
  }
  const std::uint32_t bits = std::uint32_t(b.size());
  append16(b, 8);
  append16(b, 8);
  append16(b, 8);
  const std::uint32_t main = std::uint32_t(b.size());
  put32(b, 4, main);
  append16(b, exif ? 11 : 10);
  appendEntry(b, 256, 3, 1, w);
  appendEntry(b, 257, 3, 1, h);
  appendEntry(b, 258, 3, 3, bits);
  appendEntry(b, 259, 3, 1, 1);
  appendEntry(b, 262, 3, 1, 2);
  appendEntry(b, 271, 2, std::uint32_t(std::strlen(make) + 1), makeAt);
  appendEntry(b, 273, 4, 1, 8);
  appendEntry(b, 277, 3, 1, 3);
  appendEntry(b, 278, 3, 1, h);
  appendEntry(b, 279, 4, 1, w * h * 3);
  if (exif) appendEntry(b, 34665, 4, 1, exif);
  append32(b, 0);
  return b;
}

// The area of a Canon note of one IFD-type entry of `offsets` sub-directory offsets, each
// leading to an empty directory in 128 chunks of 64 KB of zeros behind the note, spread so that
// consecutive offsets lie in chunks far apart.
QByteArray offsetsNote(std::uint32_t at, std::uint32_t offsets,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>* notes)
{
  QByteArray note;
  append16(note, 1);
  appendEntry(note, 0x7001, 13, offsets, at + 18);
  append32(note, 0);
  constexpr std::uint32_t kChunk = 64u << 10;
  constexpr std::uint32_t kChunks = 128;
  const std::uint32_t zeros = at + 18 + 4 * offsets;
  const std::uint32_t first = (zeros + kChunk - 1) / kChunk * kChunk;
  for (std::uint32_t k = 0; k < offsets; ++k) {
    const std::uint32_t chunk = (k * 67) % kChunks;
    const std::uint32_t within = 8 * ((k / kChunks) % (kChunk / 8 - 1));
    append32(note, first + chunk * kChunk + within);
  }
  notes->emplace_back(at, std::uint32_t(note.size()));
  note.append(QByteArray(int(first + kChunks * kChunk - zeros + 8), '\0'));
  return note;
}

// The area of `count` text notes of 8 bytes, one behind another.
QByteArray textNotes(std::uint32_t at, std::uint32_t count,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>* notes)
{
  QByteArray all;
  for (std::uint32_t k = 0; k < count; ++k) {
    notes->emplace_back(at + std::uint32_t(all.size()), 8);
    all += QByteArray("n").append(QByteArray::number(k).rightJustified(6, '0')).append('.');
  }
  return all;
}

// A plain photo of about the size of `crafted`: a square of RGB pixels that fill it.
QByteArray plainTwin(const QByteArray& crafted)
{
  std::uint32_t side = 1;
  while (std::uint64_t(side + 1) * (side + 1) * 3 <= std::uint64_t(crafted.size())) ++side;
  return photo(side, side, "Canon",
               [](std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>*) {
                 return QByteArray();
               });
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Loads `from` and saves it to `to`; the milliseconds taken, or -1 with a message.
double loadAndSave(const QString& from, const QString& to)
{
  QElapsedTimer timer;
  timer.start();
  QString reason;
  const auto loaded = ZoTiffPhoto::load(from, &reason);
  if (!loaded ||
      !loaded->save(loaded->image().convertToFormat(QImage::Format_Alpha8), to, &reason)) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(from), qPrintable(reason));
    return -1;
  }
  return double(timer.nsecsElapsed()) / 1e6;
}

int resave(const std::vector<QString>& files)
{
  // With ZO_KEEP_SAVES set, the saves are left in the folder named first.
  QTemporaryDir dir;
  if (qEnvironmentVariableIsSet("ZO_KEEP_SAVES")) {
    dir.setAutoRemove(false);
    std::printf("saves in %s\n", qPrintable(dir.path()));
  }
  int failed = 0;
  for (const QString& file : files) {
    std::printf("%s:", qPrintable(file));
    QString from = file;
    QByteArray last, before, first;
    bool secondSame = false;
    for (int k = 1; k <= 5; ++k) {
      const QString to = dir.filePath(QStringLiteral("save%1.tif").arg(k));
      if (loadAndSave(from, to) < 0) {
        ++failed;
        break;
      }
      QFile f(to);
      f.open(QIODevice::ReadOnly);
      before = last;
      last = f.readAll();
      if (k == 1) first = last;
      if (k == 2) secondSame = last == first;
      std::printf(" %lld", static_cast<long long>(last.size()));
      from = to;
    }
    std::printf("%s%s\n", secondSame ? "  (second save the same)" : "  (second save differs)",
                before == last ? "" : "  (still changing)");
    if (!secondSame) ++failed;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
  std::vector<QString> files;
  std::uint32_t offsets = 200000;
  std::uint32_t textCount = 60000;
  int rounds = 3;
  QString keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resave") {
      for (++i; i < argc; ++i) files.push_back(QString::fromLocal8Bit(argv[i]));
      return resave(files);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: photo_note_bench [--offsets N] [--notes N] [--rounds N] "
                           "[--dir DIR] | --resave FILE...\n");
      return 2;
    }
    if (a == "--offsets") offsets = std::uint32_t(std::stoul(argv[++i]));
    else if (a == "--notes") textCount = std::uint32_t(std::stoul(argv[++i]));
    else if (a == "--rounds") rounds = std::stoi(argv[++i]);
    else if (a == "--dir") keep = QString::fromLocal8Bit(argv[++i]);
  }
  QTemporaryDir temporary;
  const QString dir = keep.isEmpty() ? temporary.path() : keep;
  QDir().mkpath(dir);

  struct Case {
    const char* name;
    QString crafted;
    QString plain;
    double best[2] = {1e300, 1e300};
  };
  std::vector<Case> cases;
  if (offsets > 0) {
    const QByteArray crafted = photo(
        200, 200, "Canon",
        [=](std::uint32_t at, std::vector<std::pair<std::uint32_t, std::uint32_t>>* notes) {
          return offsetsNote(at, offsets, notes);
        });
    Case c{"Canon note of sub-directory offsets", dir + "/offsets.tif", dir + "/offsets_plain.tif"};
    if (!writeFile(c.crafted, crafted) || !writeFile(c.plain, plainTwin(crafted)))
      return 1;
    std::printf("%s: %u offsets, %lld bytes\n", c.name, offsets,
                static_cast<long long>(crafted.size()));
    cases.push_back(c);
  }
  if (textCount > 0) {
    const QByteArray crafted = photo(
        200, 200, "Canon",
        [=](std::uint32_t at, std::vector<std::pair<std::uint32_t, std::uint32_t>>* notes) {
          return textNotes(at, textCount, notes);
        });
    Case c{"text notes", dir + "/text.tif", dir + "/text_plain.tif"};
    if (!writeFile(c.crafted, crafted) || !writeFile(c.plain, plainTwin(crafted)))
      return 1;
    std::printf("%s: %u notes, %lld bytes\n", c.name, textCount,
                static_cast<long long>(crafted.size()));
    cases.push_back(c);
  }
  // Rounds interleaved, crafted and plain one after the other: the best of each. Each photo is
  // saved over its own earlier save, so that neither pays for replacing a file of another size
  // (freeing a large file's blocks costs a save its time on a file system that discards them).
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      const double crafted = loadAndSave(c.crafted, c.crafted + QStringLiteral(".saved.tif"));
      const double plain = loadAndSave(c.plain, c.plain + QStringLiteral(".saved.tif"));
      if (crafted < 0 || plain < 0) return 1;
      c.best[0] = std::min(c.best[0], crafted);
      c.best[1] = std::min(c.best[1], plain);
    }
  }
  for (const Case& c : cases)
    std::printf("%-40s open and save %9.1f ms, plain %7.1f ms, ratio %.2f\n", c.name, c.best[0],
                c.best[1], c.best[0] / c.best[1]);
  return 0;
}
