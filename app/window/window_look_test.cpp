// The main window as the user sees it, with the look start-up gives the application (style,
// font, style sheet): every caption reads at a contrast of 4.5:1 or better against what is behind
// it and fits its control, with each brush page and with the refinement group shown, at the
// window's smallest size and at a usual one; the menus and the start-up guide likewise. Also the
// two grabs of the window a reader can look at (build/app/artefacts/).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSettings>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "my_main_window.h"
#include "zo_first_time_ui.h"
#include "zo_slider.h"
#include "zo_startup.h"

namespace {

constexpr double kLeastContrast = 4.5;

// Relative luminance and contrast ratio of two colours, as the accessibility guidelines define
// them.
double channel(int v)
{
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(QRgb c)
{
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b)
{
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The application's look, once for the process, as start-up sets it.
void useTheApplicationLook()
{
  static bool done = false;
  if (done) return;
  done = true;
  zoIdentifyApplication();
  QSettings settings;
  zoConfigureLook(settings);
}

// One caption on screen: where it is (in its top-level widget) and whether its font fits it.
struct Caption {
  QString name;
  QRect rect;            // the caption's area in the grab
  bool shown = true;     // wholly on screen (not scrolled out of view): its contrast is measured
  bool fits = true;      // the text's font metrics fit the control's text area
  QString fitDetail;
  std::function<void()> blank;    // takes the text away (the control keeps its size)
  std::function<void()> restore;  // puts it back
};

// The text a button shows; empty for a button that shows only its icon.
QString shownText(QAbstractButton* button)
{
  auto* tool = qobject_cast<QToolButton*>(button);
  if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
    return QString();
  return button->text();
}

// The scroll area's viewport that `w` lies in, or null.
QWidget* scrollViewportOf(QWidget* w)
{
  for (QWidget* a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(a->parentWidget());
    if (area && area->viewport() == a) return a;
  }
  return nullptr;
}

// Whether `w` is cut by one of its containers: its rectangle must lie inside every ancestor's;
// from a scroll area's viewport on only across (the column scrolls up and down).
bool cutByContainer(QWidget* w, QString* by)
{
  bool scrolled = false;
  for (QWidget* a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(a->parentWidget());
    if (area && area->viewport() == a) scrolled = true;
    const QRect r(w->mapTo(a, QPoint(0, 0)), w->size());
    const bool across = r.left() >= 0 && r.right() < a->width();
    const bool down = r.top() >= 0 && r.bottom() < a->height();
    if (!across || (!scrolled && !down)) {
      *by = QString::fromLatin1(a->metaObject()->className());
      return true;
    }
  }
  return false;
}

// Whether all of `w` shows: inside a scroll area, wholly within its viewport.
bool wholeInView(QWidget* w)
{
  QWidget* viewport = scrollViewportOf(w);
  if (!viewport) return true;
  const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
  return viewport->rect().contains(r);
}

// The captions of the visible labels, buttons and number boxes inside `top`.
std::vector<Caption> captionsOf(QWidget* top)
{
  std::vector<Caption> captions;
  auto place = [top](QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != top) continue;
    Caption c;
    const QFontMetrics fm(w->font());
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      text = label->text();
      if (text.isEmpty()) continue;
      const QRect area = label->contentsRect();
      const QRect need = fm.boundingRect(area, int(label->alignment()), text);
      c.fits = fm.horizontalAdvance(text) <= area.width() && need.height() <= area.height();
      c.blank = [label] { label->setText(QString()); };
      c.restore = [label, text] { label->setText(text); };
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = shownText(button);
      if (text.isEmpty()) continue;
      auto* tool = qobject_cast<QToolButton*>(button);
      int width = button->width(), height = button->height();
      if (tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
        width -= tool->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, tool);
      // Under its icon the style gives the text what the icon's height and 4 rows leave.
      if (tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
        height -= tool->iconSize().height() + 4;
      c.fits = fm.horizontalAdvance(text) <= width && fm.height() <= height;
      c.blank = [button] { button->setText(QString()); };
      c.restore = [button, text] { button->setText(text); };
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      text = edit->text();
      if (text.isEmpty()) continue;
      // The frame and the box's margin of 2 pixels on each side.
      const int frame = edit->hasFrame()
                            ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit)
                            : 0;
      const QRect area = edit->contentsRect().adjusted(frame + 2, frame, -frame - 2, -frame);
      c.fits = fm.horizontalAdvance(text) <= area.width() && fm.height() <= area.height();
      c.blank = [edit] { edit->setText(QString()); };
      c.restore = [edit, text] { edit->setText(text); };
    } else {
      continue;
    }
    c.name = QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), text);
    c.rect = place(w) & QRect(QPoint(0, 0), top->size());
    c.shown = wholeInView(w);
    QString by;
    if (cutByContainer(w, &by)) {
      c.fits = false;
      c.fitDetail = QStringLiteral("cut by its %1").arg(by);
    } else if (!c.fits) {
      c.fitDetail = QStringLiteral("text larger than its control (%1 x %2)")
                        .arg(w->width())
                        .arg(w->height());
    }
    captions.push_back(std::move(c));
  }
  return captions;
}

// The enabled entries of a menu, each a caption in the menu's own grab.
std::vector<Caption> captionsOf(QMenu* menu)
{
  std::vector<Caption> captions;
  const QFontMetrics fm(menu->font());
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
    Caption c;
    const QString text = action->text();
    c.name = QStringLiteral("menu entry \"%1\"").arg(text);
    c.rect = menu->actionGeometry(action);
    c.fits = fm.horizontalAdvance(QString(text).remove(QLatin1Char('&'))) <= c.rect.width() &&
             fm.height() <= c.rect.height();
    if (!c.fits) c.fitDetail = QStringLiteral("text larger than its row");
    c.blank = [action] { action->setText(QString()); };
    c.restore = [action, text] { action->setText(text); };
    captions.push_back(std::move(c));
  }
  return captions;
}

// Checks every caption of `surface` (a window or a menu): grabbed as it is and with the
// captions taken away, the pixels that differ are the text; the strongest contrast between such
// a pixel and the same pixel without the text is the caption's contrast with what is behind it.
void expectReadable(const QString& where, QWidget* surface, std::vector<Caption> captions)
{
  SCOPED_TRACE(where.toStdString());
  ASSERT_FALSE(captions.empty());
  const QImage with = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (Caption& c : captions) c.blank();
  const QImage without = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (Caption& c : captions) c.restore();
  ASSERT_EQ(with.size(), without.size());
  for (const Caption& c : captions) {
    EXPECT_TRUE(c.fits) << c.name.toStdString() << ": " << c.fitDetail.toStdString();
    if (!c.shown) continue;
    double best = 0.0;
    int inked = 0;
    const QRect r = c.rect & with.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
        if (a == b) continue;
        ++inked;
        best = std::max(best, contrast(a, b));
      }
    }
    EXPECT_GT(inked, 0) << c.name.toStdString() << ": no text drawn";
    EXPECT_GE(best, kLeastContrast) << c.name.toStdString();
  }
}

// A run over the sample photo, with the top-left corner marked cut so that the trimap shows both
// marks.
class LookRun {
 public:
  LookRun()
  {
    useTheApplicationLook();
    zoTestUseRealEngine();
    QImageReader reader(QStringLiteral(ZO_SAMPLES_DIR "/chelsea.tif"));
    photo = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (photo.isNull()) return;
    mask = QImage(photo.size(), QImage::Format_Grayscale8);
    mask.fill(255);
    for (int y = 0; y < photo.height() / 4; ++y)
      std::memset(mask.scanLine(y), 0, size_t(photo.width() / 4));
    window = std::make_unique<MyMainWindow>(photo.width(), photo.height(), photo.bits(),
                                            int(photo.bytesPerLine()), mask.bits(),
                                            int(mask.bytesPerLine()));
  }
  ~LookRun()
  {
    if (window) window->closeAllowed = true;
  }
  // The window at `size`, laid out.
  void show(QSize size)
  {
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }
  void showRefinement(bool on)
  {
    window->refinementGroup->setVisible(on);
    window->magicBrushRow->setVisible(on);
    QApplication::processEvents();
  }
  void showPage(int page)
  {
    window->brushTabs[page]->click();
    QApplication::processEvents();
  }

  QImage photo;
  QImage mask;
  std::unique_ptr<MyMainWindow> window;
};

TEST(WindowLookTest, EveryCaptionReadsAndFits)
{
  LookRun run;
  ASSERT_TRUE(run.window) << "the sample photo cannot be read";
  MyMainWindow& w = *run.window;
  const QSize usual(1200, 760);
  run.show(usual);
  const QSize smallest = w.minimumSizeHint().expandedTo(w.minimumSize());

  // The window in each state: the three brush pages, then the refinement group and the Magic
  // Brush row shown (as after a compute), each at the smallest size, at a usual one and at one
  // high enough for the whole tool column (what a smaller window scrolls out of view is measured
  // there).
  struct State {
    const char* name;
    int page;
    bool refinement;
  };
  const State states[] = {{"Primary page", 0, false},
                          {"Color Range page", 1, false},
                          {"Transparency page", 2, false},
                          {"refinement shown", 0, true}};
  for (const QSize size : {smallest, usual, QSize(1200, 1300)}) {
    for (const State& s : states) {
      run.show(size);
      run.showPage(s.page);
      run.showRefinement(s.refinement);
      expectReadable(QStringLiteral("%1 at %2 x %3")
                         .arg(QLatin1String(s.name))
                         .arg(w.width())
                         .arg(w.height()),
                     &w, captionsOf(&w));
    }
  }
  run.showRefinement(false);

  // The menus: MENU, RESET, the zoom menu and the background colour's.
  for (QMenu* menu : {w.mainMenu, w.resetMenu, w.zoomMenu, w.bgColorMenu}) {
    menu->ensurePolished();
    menu->adjustSize();
    menu->setFixedSize(menu->size());
    expectReadable(QStringLiteral("menu of %1 entries").arg(menu->actions().size()), menu,
                   captionsOf(menu));
  }

  // The start-up guide's bar.
  ZOFirstTimeUI guide;
  guide.show();
  QApplication::processEvents();
  expectReadable(QStringLiteral("start-up guide"), &guide, captionsOf(&guide));
  guide.close();
}

// The two grabs a reader can look at: the window as it opens, and with the refinement group and
// the Magic Brush row shown (as after a compute).
TEST(WindowLookTest, GrabsOfTheWindow)
{
  LookRun run;
  ASSERT_TRUE(run.window) << "the sample photo cannot be read";
  run.show(QSize(1200, 760));
  ASSERT_TRUE(QDir().mkpath(QStringLiteral(ZO_ARTEFACTS_DIR)));
  const struct {
    bool refinement;
    const char* file;
  } grabs[] = {{false, ZO_ARTEFACTS_DIR "/main_window.png"},
               {true, ZO_ARTEFACTS_DIR "/main_window_refinement.png"}};
  for (const auto& g : grabs) {
    run.showRefinement(g.refinement);
    const QPixmap shot = run.window->grab();
    ASSERT_FALSE(shot.isNull());
    const QString out = QString::fromLatin1(g.file);
    ASSERT_TRUE(shot.save(out)) << g.file;
    EXPECT_GT(QFileInfo(out).size(), 0) << g.file;
  }
}

}  // namespace
