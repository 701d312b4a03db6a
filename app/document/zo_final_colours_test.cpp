// The final colours of a run and the pixels kept to undo them: over the real engine, on pictures
// of random colours with every final mask value, in both stages and at the colour controls'
// corners.
#include "zo_final_colours.h"

#include <QImage>

#include <gtest/gtest.h>

#include <random>

#include "app_test_support.h"

namespace {

// A w x h picture of random colours and alpha, its recovered colours (random, with a third of
// the channels equal to the picture's) and a final mask holding every value 0 to 255 in turn.
// The planes carry padding bytes at the end of each row.
struct Planes {
  Planes(int w, int h, unsigned seed)
      : picture(w + 3, h, QImage::Format_ARGB32),
        recovered(w, h, QImage::Format_ARGB32),
        mask(w + 7, h, QImage::Format_Grayscale8)
  {
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
      auto* p = reinterpret_cast<quint32*>(picture.scanLine(y));
      auto* r = reinterpret_cast<quint32*>(recovered.scanLine(y));
      uchar* m = mask.scanLine(y);
      for (int x = 0; x < picture.width(); ++x) p[x] = quint32(random());
      for (int x = 0; x < w; ++x) {
        r[x] = quint32(random());
        if (random() % 3 == 0) r[x] = (r[x] & 0xff00ff00u) | (p[x] & 0x00ff00ffu);
      }
      for (int x = 0; x < mask.width(); ++x) m[x] = uchar((y * 61 + x * 7) & 0xff);
    }
    picture = picture.copy(0, 0, w, h);
    mask = mask.copy(0, 0, w, h);
  }
  void finalColours(QImage& out, const ZoColourControls& controls, ZoColourStage stage) const
  {
    zoFinalColours(out.bits(), int(out.bytesPerLine()), picture.constBits(),
                   int(picture.bytesPerLine()), recovered.constBits(),
                   int(recovered.bytesPerLine()), mask.constBits(), int(mask.bytesPerLine()),
                   picture.width(), picture.height(), controls, stage);
  }
  QImage picture;
  QImage recovered;
  QImage mask;
};

bool inBand(int k)
{
  return k >= 5 && k <= 250;
}

struct Case {
  ZoColourControls controls;
  ZoColourStage stage;
};

const Case kCases[] = {
    {{100, 0}, ZoColourStage::kFinal},          {{37, 0}, ZoColourStage::kFinal},
    {{0, 100}, ZoColourStage::kFinal},          {{50, 30}, ZoColourStage::kFinal},
    {{100, 100}, ZoColourStage::kForHostMerge}, {{37, 0}, ZoColourStage::kForHostMerge},
};

// The final colours change the picture inside the band only: every pixel outside it keeps its
// four bytes, written in place or into another plane (whose bytes outside the colours, its
// alpha, stay as they were); inside the band some colour changes, and no alpha does.
TEST(FinalColours, OnlyTheBandChangesAndNoAlpha)
{
  zoTestUseRealEngine();
  const Planes planes(517, 300, 7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.controls.recovery << " " << c.controls.desaturation
                                    << " stage " << int(c.stage));
    QImage inPlace = planes.picture.copy();
    planes.finalColours(inPlace, c.controls, c.stage);
    QImage other(planes.picture.size(), QImage::Format_ARGB32);
    other.fill(QColor(1, 2, 3, 4));
    planes.finalColours(other, c.controls, c.stage);
    int changed = 0;
    for (int y = 0; y < planes.picture.height(); ++y) {
      const auto* p = reinterpret_cast<const quint32*>(planes.picture.constScanLine(y));
      const auto* a = reinterpret_cast<const quint32*>(inPlace.constScanLine(y));
      const auto* b = reinterpret_cast<const quint32*>(other.constScanLine(y));
      const uchar* m = planes.mask.constScanLine(y);
      for (int x = 0; x < planes.picture.width(); ++x) {
        ASSERT_EQ(a[x] & 0xff000000u, p[x] & 0xff000000u) << x << "," << y;
        ASSERT_EQ(b[x] & 0xff000000u, 0x04000000u) << x << "," << y;
        ASSERT_EQ(a[x] & 0x00ffffffu, b[x] & 0x00ffffffu) << x << "," << y;
        if (!inBand(m[x]))
          ASSERT_EQ(a[x], p[x]) << x << "," << y;
        else
          changed += a[x] != p[x];
      }
    }
    EXPECT_GT(changed, planes.picture.width() * planes.picture.height() / 10);
  }
}

// Pixels kept before the final colours are written into the picture put the picture back byte
// for byte, also when the mask changed since they were kept; what the picture held outside the
// band is never touched, and nothing kept puts nothing back.
TEST(FinalColours, KeptBandPixelsPutThePictureBack)
{
  zoTestUseRealEngine();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.controls.recovery << " " << c.controls.desaturation
                                    << " stage " << int(c.stage));
    Planes planes(301, 211, 11);
    const QImage original = planes.picture.copy();
    ZoBandPixels kept;
    kept.keep(planes.picture, planes.mask);
    planes.finalColours(planes.picture, c.controls, c.stage);
    ASSERT_NE(original, planes.picture);
    planes.mask.fill(0);
    kept.putBack(planes.picture);
    EXPECT_EQ(original, planes.picture);
  }
  Planes planes(64, 64, 3);
  const QImage original = planes.picture.copy();
  ZoBandPixels none;
  none.putBack(planes.picture);
  EXPECT_EQ(original, planes.picture);
}

}  // namespace
