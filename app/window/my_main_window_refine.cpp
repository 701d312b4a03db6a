// The compute group's handlers: the refinement sliders (thresholds, edge gain, edge shift,
// recovery and desaturation), the high-quality switches and the Magic Brush switch. Values are
// stored at once; the panes that show them are re-rendered once per event pass through
// viewRefresh, and not at all while a run is under way (they render once after it). On a large
// picture a pane's render is left to the pane, which renders what it shows when it paints.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QIcon>
#include <QImage>
#include <QToolButton>

#include <algorithm>
#include <cstring>

#include "image_view.h"
#include "my_main_window.h"
#include "view_refresh.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"

namespace {

constexpr int kKeepMode = 3;

}  // namespace

void MyMainWindow::renderPane(int i) {
  const int active = activePane;
  setActiveView(i);
  QRect whole(0, 0, viewImages[i]->width(), viewImages[i]->height());
  imageData->makeViewImage(whole);
  panes[i]->canvas->update();
  setActiveView(active);
}

void MyMainWindow::copyPane(int from, int to) {
  ZoImage* source = panes[from]->canvas;
  ZoImage* target = panes[to]->canvas;
  if (source->viewOutdated()) {
    // Nothing worth copying yet: the target renders what it shows, or shows the source's pixels.
    target->takeOutdatedView(*source);
  } else {
    std::memcpy(viewImages[to]->bits(), viewImages[from]->constBits(),
                size_t(viewImages[from]->sizeInBytes()));
    target->rendered(viewImages[to]->rect());
  }
  target->update();
}

void MyMainWindow::setCompGain(int gain) {
  const int g = std::clamp(gain, -100, 100);
  if (g < 0) {
    gZoLib_p->trimapHigh = 255;
    gZoLib_p->trimapLow = 0;
    imageData->edgeGain = float(-g / 100.0);
  } else {
    gZoLib_p->trimapHigh = static_cast<unsigned char>(255 - g);
    gZoLib_p->trimapLow = static_cast<unsigned char>(g / 2);
    imageData->edgeGain = 0.0f;
  }
  imageData->setTrimapThreshold(gZoLib_p->trimapHigh, gZoLib_p->trimapLow);
  // The thresholds just set are the unshifted pair: Mask Strength applies on top of them again,
  // else its effect would vanish from the view and from OK until the next Strength move.
  setCompShift(strengthSlider ? int(strengthSlider->value) : 0);
}

void MyMainWindow::setCompShift(int shift) {
  const int s = std::clamp(shift, 0, 100);
  imageData->setTrimapThreshold(std::max(0, gZoLib_p->trimapHigh - s),
                                std::max(0, gZoLib_p->trimapLow - s));
  viewRefresh->request(ViewRefresh::kMaskModes);
}

void MyMainWindow::setDilateErodeSize(int size) {
  imageData->edgeShift = size;
  viewRefresh->request(ViewRefresh::kMaskModes);
}

bool MyMainWindow::anyPaneShowsKeep() const {
  for (int i = 0; i < paneCount; ++i)
    if (paneViewModes[i] == kKeepMode) return true;
  return false;
}

void MyMainWindow::doFgBlend(int ratio) {
  if (computing) return;  // a recovery is an engine run on the work colours
  if (!anyPaneShowsKeep() && viewButtons[3]) viewButtons[3]->click();
  imageData->setFgBlendRatio(ratio);
}

void MyMainWindow::doDeSaturation(int level) {
  // Stored whatever the panes show, so that a later Keep view shows what OK will apply.
  imageData->satLevel = level;
  viewRefresh->request(ViewRefresh::kKeepModes);
}

void MyMainWindow::onHQFgRcvClicked(bool bChecked) {
  imageData->setHQRcvFg(bChecked);
  if (bChecked && recoverySlider && recoverySlider->value != 0.0)
    doFgBlend(int(recoverySlider->value));
}

void MyMainWindow::setHQCompute(bool on) { gZoLib_p->hqCompute = on; }

void MyMainWindow::doHQCompute() {
  hqRequested = true;
  setHQCompute(true);
  computeClicked();
}

void MyMainWindow::doQuickCompute() {
  hqRequested = false;
  setHQCompute(false);
  computeClicked();
}

void MyMainWindow::onAutoComputeChanged(bool on) {
  if (magicBrushToggle) {
    magicBrushToggle->setIcon(QIcon(on ? QStringLiteral(":/resources/images/toggle-active.png")
                                       : QStringLiteral(":/resources/images/toggle-inactive.png")));
  }
  setAutoComp(on);
  keepHistoryState();
}

void MyMainWindow::setMagicBrush(bool on) {
  // A click toggles the switch: clicking without looking would turn it off as often as on.
  if (magicBrushToggle && magicBrushToggle->isChecked() != on) magicBrushToggle->click();
}

void MyMainWindow::setAutoComp(bool bAuto) {
  for (int i = 0; i < paneCount; ++i) panes[i]->canvas->autoCompute = bAuto ? 1 : 0;
}
