// libtiff_words.cpp - libtiff's errors put in plain words.
#include "libtiff_words.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include <tiffio.h>

#include "stored_directories.h"
#include "tag_names.h"

namespace zotiff {

namespace {

// The name between the first pair of double quotes of `text` ("BitsPerSample"), or empty.
QString quotedName(const QString& text)
{
  static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
  const QRegularExpressionMatch match = quoted.match(text);
  return match.hasMatch() ? match.captured(1) : QString();
}

QString damaged(const QString& what)
{
  return QStringLiteral("damaged TIFF file (%1)").arg(what);
}

// A tag named in a sentence: "Software tag", "tag 65100".
QString tagWords(const QString& name)
{
  return name.startsWith(QLatin1String("tag ")) ? name : QStringLiteral("%1 tag").arg(name);
}

// The main directory of `file` as it stores it; empty when it cannot be read.
StoredDirectory mainDirectory(const StoredReader* file)
{
  StoredDirectory main;
  if (!file) return main;
  std::uint64_t kept = file->size();
  QString failure;
  const std::uint64_t offset = file->firstDirectory();
  if (!offset || !file->readDirectory(offset, &main, &kept, &failure, kMainBlock))
    main.entries.clear();
  return main;
}

// The first entry of `tag` in `directory`, or null.
const StoredEntry* entryOf(const StoredDirectory& directory, int tag)
{
  for (const StoredEntry& e : directory.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The whole numbers `entry` stores, as text ("31489", "8, 8, 16"); empty when it stores none.
QString numbersText(const StoredEntry& entry, const TiffFormat& format)
{
  std::vector<std::uint64_t> numbers;
  if (!storedNumbers(entry, format, &numbers)) return QString();
  QStringList texts;
  for (const std::uint64_t n : numbers) texts.append(QString::number(n));
  return texts.join(QStringLiteral(", "));
}

// Why the directory at `offset` of `file` cannot be read, as its bytes tell: where it lies and
// how many entries it claims. Only a directory whose place or entries lie past the file's end
// is said to.
QString directoryFailure(std::uint64_t offset, const StoredReader* file)
{
  const QString at = QStringLiteral("its directory, at byte %1,").arg(offset);
  const QString again = QStringLiteral(": copy the photo again from where it came from");
  if (!file) return damaged(QStringLiteral("%1 cannot be read").arg(at));
  const TiffFormat& format = file->format();
  const std::uint64_t size = file->size();
  if (offset >= size || format.countSize() > size - offset)
    return QStringLiteral("damaged or truncated TIFF file (%1 lies past the end of the file's %2 "
                          "bytes)%3")
        .arg(at)
        .arg(size)
        .arg(again);
  if (offset < format.headerSize())
    return damaged(QStringLiteral("%1 lies inside the file's %2-byte header")
                       .arg(at)
                       .arg(format.headerSize()));
  std::uint8_t bytes[8];
  if (!file->readInside(offset, bytes, format.countSize()))
    return damaged(QStringLiteral("%1 cannot be read").arg(at));
  const std::uint64_t count = format.get(bytes, format.countSize());
  if (count == 0) return damaged(QStringLiteral("%1 holds no entries").arg(at));
  // libtiff reads no more; a photo's main directory holds a few dozen.
  if (count > 4096)
    return damaged(QStringLiteral("%1 claims %2 entries, where a directory holds a few dozen: "
                                  "its place is wrong")
                       .arg(at)
                       .arg(count));
  if (format.directorySize(count) - format.offsetSize() > size - offset)
    return QStringLiteral("damaged or truncated TIFF file (%1 claims %2, reaching past the end "
                          "of the file's %3 bytes)%4")
        .arg(at)
        .arg(count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count))
        .arg(size)
        .arg(again);
  return damaged(QStringLiteral("%1 cannot be read").arg(at));
}

// Which of the picture's width, height and sample size the main directory of `file` lacks or
// holds as 0: "no width: its ImageWidth tag is missing"; empty when it tells none.
QString missingPictureSize(const StoredReader* file)
{
  const StoredDirectory main = mainDirectory(file);
  if (!file || main.entries.empty()) return QString();
  const struct {
    int tag;
    const char* what;
    bool needed;  // missing is none; else TIFF's default stands
  } sizes[] = {{256, "width", true},         {257, "height", true},
               {258, "sample size", false},  {277, "samples", false},
               {322, "tile width", false},   {323, "tile height", false}};
  QStringList whats, causes;
  for (const auto& size : sizes) {
    const StoredEntry* entry = entryOf(main, size.tag);
    const QString name = tagWords(tagName(kMainBlock, std::uint16_t(size.tag)));
    QString cause;
    if (!entry) {
      if (size.needed) cause = QStringLiteral("its %1 is missing").arg(name);
    } else {
      const QString values = numbersText(*entry, file->format());
      if (values.isEmpty())
        cause = QStringLiteral("its %1 holds no whole number").arg(name);
      else if (values.split(QStringLiteral(", ")).contains(QStringLiteral("0")))
        cause = QStringLiteral("its %1 holds %2").arg(name, values);
    }
    if (cause.isEmpty()) continue;
    whats.append(QLatin1String(size.what));
    causes.append(cause);
  }
  if (whats.isEmpty()) return QString();
  return QStringLiteral("no %1: %2").arg(whats.join(QStringLiteral(" or ")),
                                         causes.join(QStringLiteral(", ")));
}

}  // namespace

QString plainOpenFailure(const QString& error, const StoredReader* file)
{
  if (error.isEmpty()) return damaged(QStringLiteral("its directory cannot be read"));
  // libtiff's name of the tag, as the tables name it.
  const QString libtiffs = quotedName(error);
  const int number = libtiffs.isEmpty() ? -1 : tagNumber(libtiffs);
  const QString tag = number >= 0 ? tagName(kMainBlock, std::uint16_t(number)) : libtiffs;
  auto says = [&error](const char* words) { return error.contains(QLatin1String(words)); };

  // libtiff's words for an entry it cannot read (tif_dirread.c), by what went wrong.
  if (!tag.isEmpty()) {
    if (says("Sanity check on size of"))
      return damaged(QStringLiteral("its %1 tag claims more values than a file can hold").arg(tag));
    if (says("Incompatible type for"))
      return damaged(QStringLiteral("its %1 tag is stored as a type that cannot hold it").arg(tag));
    if (says("Incorrect count for"))
      return damaged(QStringLiteral("its %1 tag holds the wrong number of values").arg(tag));
    if (says("Incorrect value for"))
      return damaged(QStringLiteral("its %1 tag holds a value out of its range").arg(tag));
    if (says("IO error during reading of"))
      return QStringLiteral("damaged or truncated TIFF file (the values of its %1 tag lie outside "
                            "the file)")
          .arg(tag);
    if (says("Cannot handle different values per sample for"))
      return QStringLiteral("a %1 that differs from sample to sample cannot be edited: export the "
                            "photo again as 8-bit RGB")
          .arg(tag);
    if (says("Out of memory reading of"))
      return QStringLiteral("not enough memory to read its %1 tag").arg(tag);
    if (says("is missing required"))
      return damaged(QStringLiteral("its %1 tag is missing").arg(tag));
    static const QRegularExpression bad(QStringLiteral("Bad value (\\S+) for \""));
    const QRegularExpressionMatch value = bad.match(error);
    if (value.hasMatch()) {
      // The file's own values; libtiff's number is the count of ExtraSamples' values.
      const StoredDirectory main = mainDirectory(file);
      const StoredEntry* entry = number >= 0 ? entryOf(main, number) : nullptr;
      const QString stored = entry ? numbersText(*entry, file->format()) : QString();
      if (!stored.isEmpty())
        return damaged(
            QStringLiteral("its %1 tag holds %2, which TIFF does not allow").arg(tag, stored));
      if (number == TIFFTAG_EXTRASAMPLES)
        return damaged(QStringLiteral("its %1 tag holds a value TIFF does not allow").arg(tag));
      return damaged(QStringLiteral("its %1 tag holds %2, which TIFF does not allow")
                         .arg(tag, value.captured(1)));
    }
  }
  static const QRegularExpression unknownType(QStringLiteral("unknown tag type (\\d+)"));
  const QRegularExpressionMatch type = unknownType.match(error);
  if (type.hasMatch()) {
    // The tag stored with that type, where the main directory tells it.
    const int undefined = type.captured(1).toInt();
    for (const StoredEntry& e : mainDirectory(file).entries) {
      if (e.type == undefined)
        return damaged(QStringLiteral("its %1 is of type %2, which TIFF does not define")
                           .arg(tagWords(tagName(kMainBlock, e.tag)))
                           .arg(undefined));
    }
    return damaged(QStringLiteral("one of its tags is of type %1, which TIFF does not define")
                       .arg(undefined));
  }
  // The header, and the directory it points at.
  if (says("bad magic number") || says("bad BigTIFF") || says("Cannot read TIFF header") ||
      says("Not a TIFF"))
    return damaged(QStringLiteral("its header is not a TIFF header"));
  static const QRegularExpression directory(QStringLiteral("directory at offset (\\d+)"));
  const QRegularExpressionMatch at = directory.match(error);
  if (at.hasMatch()) return directoryFailure(at.captured(1).toULongLong(), file);
  if (says("directory count"))
    return file ? directoryFailure(file->firstDirectory(), file)
                : damaged(QStringLiteral("its directory cannot be read"));
  // A picture whose size libtiff computes as none.
  if (says("zero scanline size") || says("zero number of strips") || says("Zero strips") ||
      says("zero number of tiles") || says("zero tile size") || says("Zero tiles")) {
    const QString missing = missingPictureSize(file);
    return damaged(QStringLiteral("its picture has %1")
                       .arg(missing.isEmpty() ? QStringLiteral("no width, height or sample size")
                                              : missing));
  }
  return damaged(QStringLiteral("its directory cannot be read: %1").arg(error));
}

QString plainDecodeFailure(const QString& error, std::uint16_t compression)
{
  if (error.startsWith(QStringLiteral("Not enough data")) || error.contains(QStringLiteral("Premature EOF")))
    return QStringLiteral("its data ends before its last row");
  switch (compression) {
    case COMPRESSION_NONE: return QStringLiteral("its data cannot be read");
    case COMPRESSION_LZW: return QStringLiteral("its LZW data is damaged");
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return QStringLiteral("its Deflate (ZIP) data is damaged");
    case COMPRESSION_PACKBITS: return QStringLiteral("its PackBits data is damaged");
    case COMPRESSION_LZMA: return QStringLiteral("its LZMA data is damaged");
    case COMPRESSION_ZSTD: return QStringLiteral("its Zstandard data is damaged");
    default: return QStringLiteral("its compressed data is damaged");
  }
}

}  // namespace zotiff
