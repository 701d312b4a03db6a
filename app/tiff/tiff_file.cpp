// tiff_file.cpp - the photo of a file run through libtiff, and safe file writing.
#include "tiff_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

void setReason(QString* reason, const QString& text)
{
  if (reason) *reason = text;
}

// libtiff's messages of one handle are kept instead of printed: the last error, no warning.
int keepError(TIFF*, void* data, const char*, const char* format, va_list args)
{
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  *static_cast<QString*>(data) = QString::fromLocal8Bit(text);
  return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list)
{
  return 1;
}

// Options that route a handle's errors into `lastError`, which must outlive the handle.
struct TiffOptions {
  explicit TiffOptions(QString* lastError) : options(TIFFOpenOptionsAlloc())
  {
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
  }
  ~TiffOptions() { TIFFOpenOptionsFree(options); }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
  TIFFOpenOptions* options;
};

// The lossless compressions whose codec writes 8-bit RGB(A) as well as it reads it; anything
// else (JPEG, CCITT, JBIG, WebP, ...) would change or could not hold the samples written back.
bool keepableCompression(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

bool takesPredictor(std::uint16_t compression)
{
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD ||
         compression == COMPRESSION_LZMA;
}

QString compressionName(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return QStringLiteral("JPEG compression");
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
      return QStringLiteral("CCITT compression");
    case COMPRESSION_WEBP:
      return QStringLiteral("WebP compression");
    case COMPRESSION_JBIG:
      return QStringLiteral("JBIG compression");
    default:
      return QStringLiteral("compression %1").arg(compression);
  }
}

QString photometricName(std::uint16_t photometric)
{
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return QStringLiteral("CMYK");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return QStringLiteral("Lab");
    case PHOTOMETRIC_YCBCR:
      return QStringLiteral("YCbCr");
    case PHOTOMETRIC_MASK:
      return QStringLiteral("transparency-mask");
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return QStringLiteral("LogLuv");
    default:
      return QStringLiteral("photometric %1").arg(photometric);
  }
}

// Tags of the directory that point at other directories of the file: their contents would not
// be copied with them.
bool pointsIntoTheFile(std::uint32_t tag)
{
  return tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == TIFFTAG_INTEROPERABILITYIFD;
}

// A growable file in memory for libtiff's writer.
struct MemoryFile {
  QByteArray bytes;
  qint64 position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  const qint64 available = std::max<qint64>(0, file->bytes.size() - file->position);
  const qint64 n = std::min<qint64>(available, size);
  if (n > 0) std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
  file->position += n;
  return tmsize_t(n);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
  auto* file = static_cast<MemoryFile*>(handle);
  const qint64 end = file->position + size;
  try {
    if (end > file->bytes.size()) file->bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (file->bytes.size() < end) return -1;
  std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
  file->position = end;
  return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
  auto* file = static_cast<MemoryFile*>(handle);
  qint64 base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  file->position = base + qint64(offset);
  return toff_t(file->position);
}

int memoryClose(thandle_t)
{
  return 0;
}

toff_t memorySize(thandle_t handle)
{
  return toff_t(static_cast<MemoryFile*>(handle)->bytes.size());
}

int memoryMap(thandle_t, void**, toff_t*)
{
  return 0;
}

void memoryUnmap(thandle_t, void*, toff_t) {}

// Copies one tag of the libtiff custom kind (every tag without a field of its own in libtiff's
// directory: texts, ICC profile, XMP, IPTC, Photoshop, private and unknown tags).
bool copyCustomTag(TIFF* in, TIFF* out, std::uint32_t tag, bool sampleCountKept)
{
  const TIFFField* field = TIFFFieldWithTag(in, tag);
  if (!field) return true;
  if (!TIFFFieldWithTag(out, tag)) {
    // An unknown tag: the writer learns it as the reader did.
    TIFFFieldInfo info{};
    info.field_tag = tag;
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = TIFFFieldDataType(field);
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>(TIFFFieldName(field));
    if (TIFFMergeFieldInfo(out, &info, 1) != 0) return false;
  }
  const TIFFDataType type = TIFFFieldDataType(field);
  const int readCount = TIFFFieldReadCount(field);
  if (TIFFFieldPassCount(field)) {
    void* data = nullptr;
    if (TIFFFieldSetGetCountSize(field) == 4) {
      std::uint32_t count = 0;
      if (!TIFFGetField(in, tag, &count, &data)) return true;
      return TIFFSetField(out, tag, count, data) != 0;
    }
    std::uint16_t count = 0;
    if (!TIFFGetField(in, tag, &count, &data)) return true;
    return TIFFSetField(out, tag, int(count), data) != 0;
  }
  if (type == TIFF_ASCII) {
    char* text = nullptr;
    if (!TIFFGetField(in, tag, &text) || !text) return true;
    return TIFFSetField(out, tag, text) != 0;
  }
  if (readCount == 1) {
    const int size = TIFFFieldSetGetSize(field);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                      type == TIFF_DOUBLE;
    if (real && size == 4) {
      float value = 0;
      return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, double(value)) != 0;
    }
    if (real) {
      double value = 0;
      return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0;
    }
    switch (size) {
      case 1: {
        std::uint8_t value = 0;
        return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0;
      }
      case 2: {
        std::uint16_t value = 0;
        return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0;
      }
      case 4: {
        std::uint32_t value = 0;
        return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0;
      }
      default: {
        std::uint64_t value = 0;
        return !TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0;
      }
    }
  }
  // A fixed number of values, or one a sample: passed as an array.
  if (readCount == TIFF_SPP && !sampleCountKept) return true;
  if (readCount == TIFF_VARIABLE || readCount == TIFF_VARIABLE2) return true;
  void* data = nullptr;
  if (!TIFFGetField(in, tag, &data) || !data) return true;
  return TIFFSetField(out, tag, data) != 0;
}

}  // namespace

ZoTiffPhoto::~ZoTiffPhoto()
{
  if (tif_) TIFFClose(tif_);
}

std::unique_ptr<ZoTiffPhoto> ZoTiffPhoto::load(const QString& path, QString* reason)
{
  const QFileInfo info(path);
  if (!info.exists()) {
    setReason(reason, QStringLiteral("no such file"));
    return nullptr;
  }
  if (info.isDir()) {
    setReason(reason, QStringLiteral("a folder, not a photo"));
    return nullptr;
  }
  QByteArray magic;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      setReason(reason, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
      return nullptr;
    }
    magic = file.read(4);
  }
  const bool tiffMagic = magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4) ||
                         magic == QByteArray("II+\0", 4) || magic == QByteArray("MM\0+", 4);
  if (!tiffMagic) {
    setReason(reason, QStringLiteral("not a TIFF file"));
    return nullptr;
  }

  std::unique_ptr<ZoTiffPhoto> photo(new ZoTiffPhoto);
  {
    const TiffOptions options(&photo->lastError_);
    // "m": no memory mapping, so a file changed under the run cannot end the process.
    photo->tif_ = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options.options);
  }
  if (!photo->tif_) {
    setReason(reason, QStringLiteral("damaged TIFF file (%1)").arg(photo->lastError_));
    return nullptr;
  }
  try {
    if (!photo->read(reason)) return nullptr;
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory for the picture"));
    return nullptr;
  }
  return photo;
}

bool ZoTiffPhoto::read(QString* reason)
{
  TIFF* tif = tif_;
  auto refuse = [reason](const QString& text) {
    setReason(reason, text);
    return false;
  };

  if (TIFFNumberOfDirectories(tif) != 1 || !TIFFSetDirectory(tif, 0))
    return refuse(QStringLiteral("several pages cannot be kept"));
  {
    std::uint16_t count = 0;
    void* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && count > 0)
      return refuse(QStringLiteral("sub-images cannot be kept"));
  }
  for (int i = 0, n = TIFFGetTagListCount(tif); i < n; ++i) {
    if (pointsIntoTheFile(TIFFGetTagListEntry(tif, i)))
      return refuse(QStringLiteral("an EXIF or GPS block cannot be kept"));
  }

  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric_))
    return refuse(QStringLiteral("the colour space is not given"));
  {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &types);
    extraTypes_.assign(types, types + count);
  }
  std::uint32_t depth = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);

  if (width_ == 0 || height_ == 0 || depth != 1)
    return refuse(QStringLiteral("no two-dimensional picture"));
  if (width_ > 1000000 || height_ > 1000000 || quint64(width_) * height_ > (quint64(1) << 31))
    return refuse(QStringLiteral("%1 x %2 pixels are too many").arg(width_).arg(height_));
  if (sampleFormat != SAMPLEFORMAT_UINT)
    return refuse(sampleFormat == SAMPLEFORMAT_IEEEFP
                      ? QStringLiteral("floating-point samples cannot be edited")
                      : QStringLiteral("signed samples cannot be edited"));

  if (!keepableCompression(compression_))
    return refuse(
        QStringLiteral("%1 cannot be written back unchanged").arg(compressionName(compression_)));
  const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
  const bool rgb = photometric_ == PHOTOMETRIC_RGB;
  if (!grey && !palette && !rgb)
    return refuse(QStringLiteral("%1 colours cannot be kept").arg(photometricName(photometric_)));
  if (bits_ > 8) return refuse(QStringLiteral("%1 bits a sample cannot be edited").arg(bits_));
  const bool narrowAllowed = (grey || palette) && samples_ == 1;
  if (bits_ != 8 && !(narrowAllowed && (bits_ == 1 || bits_ == 2 || bits_ == 4)))
    return refuse(QStringLiteral("%1 bits a sample cannot be edited").arg(bits_));

  const int colours = rgb ? 3 : 1;
  if (samples_ < colours || int(samples_) != colours + int(extraTypes_.size()))
    return refuse(QStringLiteral("%1 samples a pixel do not match the colour space").arg(samples_));
  if (!extraTypes_.empty()) {
    if (extraTypes_[0] != EXTRASAMPLE_ASSOCALPHA && extraTypes_[0] != EXTRASAMPLE_UNASSALPHA)
      return refuse(QStringLiteral("an extra sample that is not alpha cannot be kept"));
    alphaSample_ = colours;
  }
  if (palette && samples_ != 1)
    return refuse(QStringLiteral("a palette with extra samples cannot be kept"));
  if (grey && samples_ > 2)
    return refuse(QStringLiteral("grey with extra samples beside alpha cannot be kept"));
  widened_ = grey || palette;
  if (widened_) {
    // The profile of a grey picture does not describe the RGB one it becomes.
    std::uint32_t count = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile))
      return refuse(QStringLiteral("a grey picture's colour profile cannot be kept"));
  }
  keptExtras_ = rgb ? std::max(0, int(samples_) - 4) : 0;

  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  bool eightBitMap = false;
  if (palette) {
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
      return refuse(QStringLiteral("the palette is missing"));
    // Some writers store 8-bit values in the 16-bit entries.
    eightBitMap = true;
    for (int i = 0; i < (1 << bits_); ++i)
      if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eightBitMap = false;
  }

  tiled_ = TIFFIsTiled(tif) != 0;
  if (tiled_) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight_);
  } else {
    blockWidth_ = width_;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockHeight_);
    blockHeight_ = std::min(blockHeight_, height_);
  }
  if (blockWidth_ == 0 || blockHeight_ == 0) return refuse(QStringLiteral("damaged TIFF file"));

  image_ = QImage(int(width_), int(height_), QImage::Format_ARGB32);
  if (image_.isNull()) return refuse(QStringLiteral("not enough memory for the picture"));
  image_.fill(0xff000000u);
  extras_.assign(size_t(keptExtras_) * width_ * height_, 0);

  const bool separate = planar_ == PLANARCONFIG_SEPARATE && samples_ > 1;
  const int blockSamples = separate ? 1 : samples_;
  const tmsize_t blockBytes = tiled_ ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (blockBytes <= 0 || rowBytes <= 0) return refuse(QStringLiteral("damaged TIFF file"));
  std::vector<std::uint8_t> block(static_cast<size_t>(blockBytes));
  const int maxValue = (1 << bits_) - 1;

  for (int plane = 0; plane < (separate ? int(samples_) : 1); ++plane) {
    for (std::uint32_t by = 0; by < height_; by += blockHeight_) {
      for (std::uint32_t bx = 0; bx < width_; bx += blockWidth_) {
        tmsize_t got;
        if (tiled_) {
          got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, uint16_t(plane)),
                                    block.data(), blockBytes);
        } else {
          got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, by, uint16_t(plane)),
                                     block.data(), blockBytes);
        }
        const std::uint32_t rows = std::min(blockHeight_, height_ - by);
        const std::uint32_t columns = std::min(blockWidth_, width_ - bx);
        if (got < tmsize_t(rows - 1) * rowBytes + (tmsize_t(columns) * bits_ * blockSamples + 7) / 8)
          return refuse(QStringLiteral("damaged or truncated TIFF file (%1)").arg(lastError_));
        for (std::uint32_t r = 0; r < rows; ++r) {
          const std::uint8_t* row = block.data() + tmsize_t(r) * rowBytes;
          QRgb* out = reinterpret_cast<QRgb*>(image_.scanLine(int(by + r))) + bx;
          std::uint8_t* extra = extras_.empty()
                                    ? nullptr
                                    : extras_.data() + (size_t(by + r) * width_ + bx) * keptExtras_;
          for (std::uint32_t c = 0; c < columns; ++c) {
            for (int s = 0; s < blockSamples; ++s) {
              const int sample = separate ? plane : s;
              int v;
              if (bits_ == 8) {
                v = row[size_t(c) * blockSamples + s];
              } else {
                const size_t bit = size_t(c) * bits_;
                v = (row[bit / 8] >> (8 - bits_ - int(bit % 8))) & maxValue;
              }
              QRgb& p = out[c];
              if (sample == alphaSample_) {
                p = (p & 0x00ffffffu) | (QRgb(v) << 24);
              } else if (sample > 3) {
                extra[size_t(c) * keptExtras_ + (sample - 4)] = std::uint8_t(v);
              } else if (palette) {
                const int shift = eightBitMap ? 0 : 8;
                p = qRgba(red[v] >> shift, green[v] >> shift, blue[v] >> shift, qAlpha(p));
              } else if (grey) {
                int g = v * 255 / maxValue;
                if (photometric_ == PHOTOMETRIC_MINISWHITE) g = 255 - g;
                p = qRgba(g, g, g, qAlpha(p));
              } else {
                const int shift = 16 - 8 * sample;  // R, G, B into bits 16, 8, 0
                p = (p & ~(0xffu << shift)) | (QRgb(v) << shift);
              }
            }
          }
        }
      }
    }
  }
  // Associated alpha: the file's colours are premultiplied; the run edits straight colours.
  if (alphaSample_ >= 0 && extraTypes_[0] == EXTRASAMPLE_ASSOCALPHA) {
    for (int y = 0; y < image_.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
      for (int x = 0; x < image_.width(); ++x) {
        const int a = qAlpha(row[x]);
        if (a == 255 || a == 0) continue;
        auto straight = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
        row[x] = qRgba(straight(qRed(row[x])), straight(qGreen(row[x])), straight(qBlue(row[x])), a);
      }
    }
  }
  return true;
}

bool ZoTiffPhoto::save(const QImage& alpha, const QString& path, QString* reason) const
{
  if (alpha.size() != image_.size() || alpha.depth() != 8) {
    setReason(reason, QStringLiteral("the mask does not fit the picture"));
    return false;
  }
  QByteArray encoded;
  try {
    encoded = encode(alpha, reason);
  } catch (const std::bad_alloc&) {
    setReason(reason, QStringLiteral("not enough memory to write the photo"));
    return false;
  }
  if (encoded.isEmpty()) return false;
  return zoWriteFileSafely(encoded, path, reason);
}

QByteArray ZoTiffPhoto::encode(const QImage& alpha, QString* reason) const
{
  TIFF* in = tif_;
  MemoryFile memory;
  QString lastError;
  QByteArray mode("w");
  mode += TIFFIsBigEndian(in) ? 'b' : 'l';
  if (TIFFIsBigTIFF(in)) mode += '8';
  TIFF* out;
  {
    const TiffOptions options(&lastError);
    out = TIFFClientOpenExt("photo", mode.constData(), &memory, memoryRead, memoryWrite,
                            memorySeek, memoryClose, memorySize, memoryMap, memoryUnmap,
                            options.options);
  }
  if (!out) {
    setReason(reason, QStringLiteral("cannot encode the photo (%1)").arg(lastError));
    return QByteArray();
  }
  struct Closer {
    TIFF* tif;
    ~Closer()
    {
      if (tif) TIFFClose(tif);
    }
  } closer{out};
  auto fail = [&](const QString& what) {
    setReason(reason,
              lastError.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, lastError));
    return QByteArray();
  };

  const int samples = 4 + keptExtras_;
  const bool separate = planar_ == PLANARCONFIG_SEPARATE;
  std::vector<std::uint16_t> extraTypes{EXTRASAMPLE_UNASSALPHA};
  for (int i = 1; i < int(extraTypes_.size()); ++i) extraTypes.push_back(extraTypes_[i]);

  bool ok = TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width_) &&
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, height_) &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar_) &&
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, int(extraTypes.size()), extraTypes.data()) &&
            TIFFSetField(out, TIFFTAG_COMPRESSION, compression_);
  if (!ok) return fail(QStringLiteral("cannot describe the photo"));
  if (tiled_) {
    ok = TIFFSetField(out, TIFFTAG_TILEWIDTH, blockWidth_) &&
         TIFFSetField(out, TIFFTAG_TILELENGTH, blockHeight_);
  } else {
    ok = TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, blockHeight_);
  }
  if (!ok) return fail(QStringLiteral("cannot lay out the photo"));

  // The fields libtiff keeps outside its custom list, as the file had them.
  std::uint16_t u16 = 0, u16b = 0;
  std::uint32_t u32 = 0;
  float f = 0;
  if (takesPredictor(compression_) && TIFFGetField(in, TIFFTAG_PREDICTOR, &u16))
    TIFFSetField(out, TIFFTAG_PREDICTOR, u16);
  if (TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &u16)) TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, u16);
  if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &u32)) TIFFSetField(out, TIFFTAG_SUBFILETYPE, u32);
  if (TIFFGetField(in, TIFFTAG_FILLORDER, &u16)) TIFFSetField(out, TIFFTAG_FILLORDER, u16);
  if (TIFFGetField(in, TIFFTAG_ORIENTATION, &u16)) TIFFSetField(out, TIFFTAG_ORIENTATION, u16);
  if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_XRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &f)) TIFFSetField(out, TIFFTAG_YRESOLUTION, double(f));
  if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &u16))
    TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, u16);
  if (TIFFGetField(in, TIFFTAG_XPOSITION, &f)) TIFFSetField(out, TIFFTAG_XPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_YPOSITION, &f)) TIFFSetField(out, TIFFTAG_YPOSITION, double(f));
  if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_PAGENUMBER, u16, u16b);
  if (TIFFGetField(in, TIFFTAG_HALFTONEHINTS, &u16, &u16b))
    TIFFSetField(out, TIFFTAG_HALFTONEHINTS, u16, u16b);
  if (!widened_) {
    // Bound to the colour samples as they are: kept while they stay.
    if (TIFFGetField(in, TIFFTAG_MINSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MINSAMPLEVALUE, u16);
    if (TIFFGetField(in, TIFFTAG_MAXSAMPLEVALUE, &u16))
      TIFFSetField(out, TIFFTAG_MAXSAMPLEVALUE, u16);
    float* referenceBlackWhite = nullptr;
    if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &referenceBlackWhite))
      TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
    std::uint16_t* transfer[3] = {};
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2]))
      TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, transfer[0], transfer[1], transfer[2]);
  }
  for (int i = 0, n = TIFFGetTagListCount(in); i < n; ++i) {
    const std::uint32_t tag = TIFFGetTagListEntry(in, i);
    if (!copyCustomTag(in, out, tag, int(samples_) == samples))
      return fail(QStringLiteral("cannot copy tag %1").arg(tag));
  }

  // The samples, in the file's own strips or tiles.
  const int blockSamples = separate ? 1 : samples;
  const tmsize_t blockBytes = tiled_ ? TIFFTileSize(out) : TIFFStripSize(out);
  const tmsize_t rowBytes = tiled_ ? TIFFTileRowSize(out) : TIFFScanlineSize(out);
  if (blockBytes <= 0 || rowBytes <= 0) return fail(QStringLiteral("cannot lay out the photo"));
  std::vector<std::uint8_t> block(static_cast<size_t>(blockBytes));
  for (int plane = 0; plane < (separate ? samples : 1); ++plane) {
    for (std::uint32_t by = 0; by < height_; by += blockHeight_) {
      for (std::uint32_t bx = 0; bx < width_; bx += blockWidth_) {
        std::fill(block.begin(), block.end(), std::uint8_t(0));
        const std::uint32_t rows = std::min(blockHeight_, height_ - by);
        const std::uint32_t columns = std::min(blockWidth_, width_ - bx);
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::uint8_t* row = block.data() + tmsize_t(r) * rowBytes;
          const QRgb* colours =
              reinterpret_cast<const QRgb*>(image_.constScanLine(int(by + r))) + bx;
          const std::uint8_t* a = alpha.constScanLine(int(by + r)) + bx;
          const std::uint8_t* extra =
              extras_.empty() ? nullptr
                              : extras_.data() + (size_t(by + r) * width_ + bx) * keptExtras_;
          for (std::uint32_t c = 0; c < columns; ++c) {
            for (int s = 0; s < blockSamples; ++s) {
              const int sample = separate ? plane : s;
              std::uint8_t v;
              switch (sample) {
                case 0: v = std::uint8_t(qRed(colours[c])); break;
                case 1: v = std::uint8_t(qGreen(colours[c])); break;
                case 2: v = std::uint8_t(qBlue(colours[c])); break;
                case 3: v = a[c]; break;
                default: v = extra[size_t(c) * keptExtras_ + (sample - 4)]; break;
              }
              row[size_t(c) * blockSamples + s] = v;
            }
          }
        }
        tmsize_t written;
        if (tiled_) {
          written = TIFFWriteEncodedTile(out, TIFFComputeTile(out, bx, by, 0, uint16_t(plane)),
                                         block.data(), blockBytes);
        } else {
          written = TIFFWriteEncodedStrip(out, TIFFComputeStrip(out, by, uint16_t(plane)),
                                          block.data(), tmsize_t(rows) * rowBytes);
        }
        if (written < 0) return fail(QStringLiteral("cannot encode the photo"));
      }
    }
  }
  if (!TIFFWriteDirectory(out)) return fail(QStringLiteral("cannot encode the photo"));
  TIFFClose(out);
  closer.tif = nullptr;
  if (memory.bytes.isEmpty()) return fail(QStringLiteral("cannot encode the photo"));
  return memory.bytes;
}

bool zoWriteTiffFile(const QImage& image, const QString& path, QString* error)
{
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setQuality(100);
    if (!writer.write(image)) {
      setReason(error, QStringLiteral("%1: %2").arg(path, writer.errorString()));
      return false;
    }
  }
  QString reason;
  if (!zoWriteFileSafely(encoded, path, &reason)) {
    setReason(error, QStringLiteral("%1: %2").arg(path, reason));
    return false;
  }
  return true;
}

bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    setReason(error, file.errorString());
    return false;
  }
  // QSaveFile refuses to commit after a failed write, but not after a failed flush of its
  // buffer when it closes (a full disk): that would rename a truncated file over `path`. The
  // flush is checked here. QSaveFile gives its temporary file the permissions of the file it
  // replaces.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    setReason(error, file.errorString());
    file.cancelWriting();
    file.commit();  // refused after the cancel; removes the temporary file
    return false;
  }
  if (!file.commit()) {
    setReason(error, file.errorString());
    return false;
  }
  return true;
}
