// tiff_file.cpp - loading and saving the photo of a file run.
#include "tiff_file.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace {

void setError(QString* error, const QString& text)
{
  if (error) *error = text;
}

// Formats holding more than 8 bits a sample; a file run would lose their depth on saving.
bool isDeepFormat(QImage::Format format)
{
  switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
      return true;
    default:
      return false;
  }
}

}  // namespace

void zoLiftImageAllocationLimit()
{
  QImageReader::setAllocationLimit(kZoImageAllocationLimitMB);
}

QImage zoLoadTiff(const QString& path, QString* error)
{
  zoLiftImageAllocationLimit();
  QImageReader reader(path, "tiff");
  reader.setDecideFormatFromContent(false);
  if (!reader.canRead()) {
    setError(error,
             QStringLiteral("%1: not a readable TIFF file (%2)").arg(path, reader.errorString()));
    return QImage();
  }
  if (isDeepFormat(reader.imageFormat())) {
    setError(error, QStringLiteral("%1: more than 8 bits a sample").arg(path));
    return QImage();
  }
  QImage image = reader.read();
  if (image.isNull()) {
    setError(error, QStringLiteral("%1: %2").arg(path, reader.errorString()));
    return QImage();
  }
  if (isDeepFormat(image.format())) {
    setError(error, QStringLiteral("%1: more than 8 bits a sample").arg(path));
    return QImage();
  }
  // RGB32 would drop the alpha bytes on saving and premultiplied data would turn the mask
  // into darker colours: the run always works on straight ARGB.
  if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
  if (image.isNull() || image.format() != QImage::Format_ARGB32) {
    setError(error, QStringLiteral("%1: not enough memory for the picture").arg(path));
    return QImage();
  }
  return image;
}

bool zoSaveTiff(const QImage& image, const QString& path, QString* error)
{
  if (image.isNull() || image.format() != QImage::Format_ARGB32) {
    setError(error, QStringLiteral("%1: the picture to save is not 8-bit ARGB").arg(path));
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return false;
  }
  // QSaveFile gives its temporary file the permissions of the file it replaces.
  QImageWriter writer(&file, "tiff");
  writer.setQuality(100);
  if (!writer.write(image)) {
    setError(error, QStringLiteral("%1: %2").arg(path, writer.errorString()));
    file.cancelWriting();
    file.commit();
    return false;
  }
  if (!file.commit()) {
    setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}
