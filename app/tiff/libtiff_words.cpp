// libtiff_words.cpp - libtiff's errors put in plain words.
#include "libtiff_words.h"

#include <QRegularExpression>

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

}  // namespace

QString plainOpenFailure(const QString& error, const StoredValues& storedValues)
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
      const QString stored = number >= 0 && storedValues ? storedValues(number) : QString();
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
  if (type.hasMatch())
    return damaged(QStringLiteral("one of its tags is of type %1, which TIFF does not define")
                       .arg(type.captured(1)));
  // The header, and the directory it points at.
  if (says("bad magic number") || says("bad BigTIFF") || says("Cannot read TIFF header") ||
      says("Not a TIFF"))
    return damaged(QStringLiteral("its header is not a TIFF header"));
  static const QRegularExpression directory(QStringLiteral("directory at offset (\\d+)"));
  const QRegularExpressionMatch at = directory.match(error);
  if (at.hasMatch() || says("directory count"))
    return QStringLiteral("damaged or truncated TIFF file (its directory%1 lies past the end of "
                          "the file or cannot be read): copy the photo again from where it "
                          "came from")
        .arg(at.hasMatch() ? QStringLiteral(", at byte %1,").arg(at.captured(1)) : QString());
  // A picture whose size libtiff computes as none.
  if (says("zero scanline size") || says("zero number of strips") || says("Zero strips") ||
      says("zero number of tiles") || says("zero tile size") || says("Zero tiles"))
    return damaged(QStringLiteral("its picture has no width, height or sample size"));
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
