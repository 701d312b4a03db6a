// tag_names.cpp - the tables of tag names: TIFF's and EXIF's, GPS's and the interoperability
// block's.
#include "tag_names.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include "stored_block.h"

namespace zotiff {

namespace {

// One row of a table: a tag's number, the name a reason shows for it, and libtiff's field name
// when libtiff calls the tag something else. tagName only ever returns `name`; tagNumber accepts
// either name.
struct TagName {
  // The key each table is ordered and searched by; sortedByTag makes it strictly increasing, so no
  // number appears twice in one table.
  std::uint16_t tag;
  const char* name;
  // Null when libtiff uses the standard name, and tagNumber then compares against `name` alone.
  // For example, row 262 lets libtiff's "Photometric" lead to 262, whose name is
  // "PhotometricInterpretation".
  const char* libtiffs = nullptr;  // libtiff's field name, where it is another
};

// TIFF 6.0's baseline and extension tags, the private tags photos commonly carry, and the EXIF
// tags (which some writers put in the main directory), sorted by number.
constexpr TagName kTiffAndExif[] = {
    {254, "NewSubfileType", "SubfileType"},
    {255, "SubfileType", "OSubfileType"},
    {256, "ImageWidth"},
    {257, "ImageLength"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation", "Photometric"},
    {263, "Threshholding"},
    {264, "CellWidth"},
    {265, "CellLength"},
    {266, "FillOrder"},
    {269, "DocumentName"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {273, "StripOffsets"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},
    {279, "StripByteCounts"},
    {280, "MinSampleValue"},
    {281, "MaxSampleValue"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {285, "PageName"},
    {286, "XPosition"},
    {287, "YPosition"},
    {288, "FreeOffsets"},
    {289, "FreeByteCounts"},
    {290, "GrayResponseUnit"},
    {291, "GrayResponseCurve"},
    {292, "T4Options", "Group3Options"},
    {293, "T6Options", "Group4Options"},
    {296, "ResolutionUnit"},
    {297, "PageNumber"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {316, "HostComputer"},
    {317, "Predictor"},
    {318, "WhitePoint"},
    {319, "PrimaryChromaticities"},
    {320, "ColorMap"},
    {321, "HalftoneHints"},
    {322, "TileWidth"},
    {323, "TileLength"},
    {324, "TileOffsets"},
    {325, "TileByteCounts"},
    {326, "BadFaxLines"},
    {327, "CleanFaxData"},
    {328, "ConsecutiveBadFaxLines"},
    {330, "SubIFDs", "SubIFD"},
    {332, "InkSet"},
    {333, "InkNames"},
    {334, "NumberOfInks"},
    {336, "DotRange"},
    {337, "TargetPrinter"},
    {338, "ExtraSamples"},
    {339, "SampleFormat"},
    {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"},
    {342, "TransferRange"},
    {343, "ClipPath"},
    {344, "XClipPathUnits"},
    {345, "YClipPathUnits"},
    {346, "Indexed"},
    {347, "JPEGTables"},
    {351, "OPIProxy"},
    {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat", "JpegInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength", "JpegInterchangeFormatLength"},
    {515, "JPEGRestartInterval"},
    {517, "JPEGLosslessPredictors"},
    {518, "JPEGPointTransforms"},
    {519, "JPEGQTables"},
    {520, "JPEGDCTables"},
    {521, "JPEGACTables"},
    {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling", "YCbCrSubsampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {700, "XMP", "XMLPacket"},
    {18246, "Rating"},
    {18249, "RatingPercent"},
    {32781, "ImageID"},
    {32995, "Matteing"},
    {32996, "DataType"},
    {32997, "ImageDepth"},
    {32998, "TileDepth"},
    {33432, "Copyright"},
    {33434, "ExposureTime"},
    {33437, "FNumber"},
    {33550, "ModelPixelScale"},
    {33723, "IPTC-NAA", "RichTIFFIPTC"},
    {33922, "ModelTiepoint"},
    {34264, "ModelTransformation"},
    {34377, "Photoshop"},
    {34665, "ExifIFD", "EXIFIFDOffset"},
    {34675, "ICCProfile", "ICC Profile"},
    {34735, "GeoKeyDirectory"},
    {34736, "GeoDoubleParams"},
    {34737, "GeoAsciiParams"},
    {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"},
    {34853, "GPSInfo", "GPSIFDOffset"},
    {34855, "PhotographicSensitivity", "ISOSpeedRatings"},
    {34856, "OECF", "OptoelectricConversionFactor"},
    {34864, "SensitivityType"},
    {34865, "StandardOutputSensitivity"},
    {34866, "RecommendedExposureIndex"},
    {34867, "ISOSpeed"},
    {34868, "ISOSpeedLatitudeyyy"},
    {34869, "ISOSpeedLatitudezzz"},
    {36864, "ExifVersion"},
    {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"},
    {36880, "OffsetTime"},
    {36881, "OffsetTimeOriginal"},
    {36882, "OffsetTimeDigitized"},
    {37121, "ComponentsConfiguration"},
    {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"},
    {37378, "ApertureValue"},
    {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"},
    {37381, "MaxApertureValue"},
    {37382, "SubjectDistance"},
    {37383, "MeteringMode"},
    {37384, "LightSource"},
    {37385, "Flash"},
    {37386, "FocalLength"},
    {37393, "ImageNumber"},
    {37396, "SubjectArea"},
    {37500, "MakerNote"},
    {37510, "UserComment"},
    {37520, "SubSecTime"},
    {37521, "SubSecTimeOriginal"},
    {37522, "SubSecTimeDigitized"},
    {37724, "ImageSourceData"},
    {37888, "Temperature"},
    {37889, "Humidity"},
    {37890, "Pressure"},
    {37891, "WaterDepth"},
    {37892, "Acceleration"},
    {37893, "CameraElevationAngle"},
    {40091, "XPTitle"},
    {40092, "XPComment"},
    {40093, "XPAuthor"},
    {40094, "XPKeywords"},
    {40095, "XPSubject"},
    {40960, "FlashpixVersion"},
    {40961, "ColorSpace"},
    {40962, "PixelXDimension"},
    {40963, "PixelYDimension"},
    {40964, "RelatedSoundFile"},
    {40965, "InteroperabilityIFD", "InteroperabilityIFDOffset"},
    {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"},
    {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"},
    {41488, "FocalPlaneResolutionUnit"},
    {41492, "SubjectLocation"},
    {41493, "ExposureIndex"},
    {41495, "SensingMethod"},
    {41728, "FileSource"},
    {41729, "SceneType"},
    {41730, "CFAPattern"},
    {41985, "CustomRendered"},
    {41986, "ExposureMode"},
    {41987, "WhiteBalance"},
    {41988, "DigitalZoomRatio"},
    {41989, "FocalLengthIn35mmFilm"},
    {41990, "SceneCaptureType"},
    {41991, "GainControl"},
    {41992, "Contrast"},
    {41993, "Saturation"},
    {41994, "Sharpness"},
    {41995, "DeviceSettingDescription"},
    {41996, "SubjectDistanceRange"},
    {42016, "ImageUniqueID"},
    {42032, "CameraOwnerName"},
    {42033, "BodySerialNumber"},
    {42034, "LensSpecification"},
    {42035, "LensMake"},
    {42036, "LensModel"},
    {42037, "LensSerialNumber"},
    {42240, "Gamma"},
    {50341, "PrintIM"},
    {50706, "DNGVersion"},
    {50707, "DNGBackwardVersion"},
    {50708, "UniqueCameraModel"},
    {59932, "Padding"},
    {59933, "OffsetSchema"},
};

// The GPS block's tags, by number.
constexpr TagName kGps[] = {
    {0, "GPSVersionID"},         {1, "GPSLatitudeRef"},       {2, "GPSLatitude"},
    {3, "GPSLongitudeRef"},      {4, "GPSLongitude"},         {5, "GPSAltitudeRef"},
    {6, "GPSAltitude"},          {7, "GPSTimeStamp"},         {8, "GPSSatellites"},
    {9, "GPSStatus"},            {10, "GPSMeasureMode"},      {11, "GPSDOP"},
    {12, "GPSSpeedRef"},         {13, "GPSSpeed"},            {14, "GPSTrackRef"},
    {15, "GPSTrack"},            {16, "GPSImgDirectionRef"},  {17, "GPSImgDirection"},
    {18, "GPSMapDatum"},         {19, "GPSDestLatitudeRef"},  {20, "GPSDestLatitude"},
    {21, "GPSDestLongitudeRef"}, {22, "GPSDestLongitude"},    {23, "GPSDestBearingRef"},
    {24, "GPSDestBearing"},      {25, "GPSDestDistanceRef"},  {26, "GPSDestDistance"},
    {27, "GPSProcessingMethod"}, {28, "GPSAreaInformation"},  {29, "GPSDateStamp"},
    {30, "GPSDifferential"},     {31, "GPSHPositioningError"},
};

// The interoperability block's tags, by number.
constexpr TagName kInterop[] = {
    {1, "InteroperabilityIndex"},
    {2, "InteroperabilityVersion"},
    {4096, "RelatedImageFileFormat"},
    {4097, "RelatedImageWidth"},
    {4098, "RelatedImageLength"},
};

// Evaluated at compile time: true when every row's tag is strictly greater than the one before it,
// which also rules out duplicates. A table of one row passes because the loop never runs.
template <size_t N>
constexpr bool sortedByTag(const TagName (&table)[N])
{
  for (size_t i = 1; i < N; ++i)
    if (table[i - 1].tag >= table[i].tag) return false;
  return true;
}
// find depends on std::lower_bound, which needs rows in ascending order. A row inserted out of
// place stops the build here instead of making lookups of later tags quietly fail.
static_assert(sortedByTag(kTiffAndExif) && sortedByTag(kGps) && sortedByTag(kInterop),
              "the tables are searched by halves");

// Binary search over one table, returning the standard name of `tag` or null when the table lacks
// it.
template <size_t N>
const char* find(const TagName (&table)[N], std::uint16_t tag)
{
  // Yields the first row whose tag is not less than `tag`, or the end of the table. For example,
  // tag 300 in kTiffAndExif lands on 301 (TransferFunction).
  const TagName* at = std::lower_bound(std::begin(table), std::end(table), tag,
                                       [](const TagName& t, std::uint16_t n) { return t.tag < n; });
  // A landing row counts only if its tag equals the one sought, so 300 on row 301 gives null, and
  // so does any tag above the table's last row.
  return at != std::end(table) && at->tag == tag ? at->name : nullptr;
}

}  // namespace

// The table depends only on the block kind. The GPS and interoperability kinds get their own
// tables, and every other value (the main directory, the EXIF block, anything else) is looked up
// in kTiffAndExif. That is why GPS tag 2 is "GPSLatitude" in the GPS block but gets no name in the
// main directory.
QString tagName(int block, std::uint16_t tag)
{
  const char* name = block == kGpsBlock       ? find(kGps, tag)
                     : block == kInteropBlock ? find(kInterop, tag)
                                              : find(kTiffAndExif, tag);
  // The fallback prints the number in decimal, e.g. "tag 65000", so every tag yields some text and
  // the result is never empty.
  return name ? QString::fromLatin1(name) : QStringLiteral("tag %1").arg(tag);
}

// A linear scan, because the table is sorted by number and not by name. Only kTiffAndExif is
// searched, so GPS and interoperability names give -1. Comparison is exact and case-sensitive, and
// the first matching row wins.
int tagNumber(const QString& name)
{
  for (const TagName& t : kTiffAndExif) {
    // Both names of a row are tried. The order matters: "SubfileType" is libtiff's name for row
    // 254 and the standard name of row 255, and because row 254 is reached first, the result is
    // 254.
    if (name == QLatin1String(t.name) || (t.libtiffs && name == QLatin1String(t.libtiffs)))
      return t.tag;
  }
  // libtiff's name for a tag it does not know.
  static const QRegularExpression unknown(QStringLiteral("^Tag (\\d+)$"));
  // The expression is static, so it is built once and reused on every call. "Tag 33434" captures
  // "33434" and yields 33434, even though 33434 is also in the table under its own name.
  const QRegularExpressionMatch match = unknown.match(name);
  if (match.hasMatch()) {
    bool ok = false;
    // The regular expression allows any number of digits. A number too large for uint sets `ok` to
    // false instead of wrapping around.
    const uint tag = match.captured(1).toUInt(&ok);
    // A tag number is 16 bits, so "Tag 70000" falls through to -1 and is not truncated into a
    // different tag.
    if (ok && tag <= 0xffff) return int(tag);
  }
  // Returned for any name that is neither in the table nor in libtiff's "Tag N" form, including an
  // empty string.
  return -1;
}

}  // namespace zotiff
