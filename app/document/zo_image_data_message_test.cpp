// The document's default way of showing a message: a modal message box without a parent, with
// the application's icon and one OK button.
#include "zo_image_data.h"

#include <QAbstractButton>
#include <QImage>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <vector>

#include "app_test_support.h"
#include "zo_improc.h"

namespace {

TEST(ZoImageDataMessage, TooFewMarksShowsAParentlessBoxWithOneOkButton)
{
  zoTestUseRealEngine();
  gZoLib_p->zoSetQuickMode(0);
  // Keep marks and the band only: the compute finds no cut mark.
  const int w = 30, h = 10;
  std::vector<unsigned char> picture(static_cast<size_t>(w) * h * 4, 0x80);
  std::vector<unsigned char> map(static_cast<size_t>(w) * h, 126);
  for (int y = 0; y < h; ++y) map[static_cast<size_t>(y) * w] = 255;
  QImage view(w, h, QImage::Format_ARGB32);
  ZoImageData doc(nullptr);
  doc.setup(w, h, picture.data(), 4 * w, map.data(), w, &view);

  bool shown = false;
  QString text;
  int buttons = 0;
  bool parentless = false, hasIcon = false;
  zoWhenModal([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    shown = true;
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    parentless = box->parentWidget() == nullptr;
    hasIcon = !box->iconPixmap().isNull();
    box->button(QMessageBox::Ok)->click();
  });
  std::vector<int> failed;
  QObject::connect(&doc, &ZoImageData::computeFailed, [&failed](int c) { failed.push_back(c); });

  EXPECT_EQ(doc.compute(0), -1);
  EXPECT_TRUE(shown);
  EXPECT_EQ(text, ZoImageData::messageText(1));
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(parentless);
  EXPECT_TRUE(hasIcon);
  EXPECT_EQ(failed, std::vector<int>{0});
}

}  // namespace
