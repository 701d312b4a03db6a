// zo_first_time_ui.h - the first-start guide: a frameless, application-modal window that walks a
// new user through the tool in seven picture slides, with a navigation bar below the picture
// ("Skip >>", the "Don't show again at startup" box, the slide counter, Previous, Next and, on
// the last slide, Close). On the last slide three bands of the picture open the maker's user
// guide, its tutorial page and a search of its video channel.
//
// The main window builds a fresh guide without parent for each showing and calls show(); closing
// hides the guide, the object lives on until the application ends. The box writes the setting
// ZO_SHOW_FIRST_TIME_UI (a boolean, true: not shown at start) at every change.
#ifndef ZO_FIRST_TIME_UI_H
#define ZO_FIRST_TIME_UI_H

#include <QDialog>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QPixmap;
class QToolButton;
class QVBoxLayout;

class ZOFirstTimeUI : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSlideCount = 7;

  // The whole guide on slide 1, the box showing the stored setting; no parent.
  ZOFirstTimeUI();

  // The picture of slide n (1 to 7) in the resources.
  static QString slideResource(int n);

  // What OK does in the run, named on the closing slide below "Done!".
  enum class Ending {
    HostProgram,  // "Press OK to return to the host program." (a run from the photo editor)
    File,         // "Press OK to save the mask into the photo." (a run on a TIFF file)
  };
  // The closing slide's line for `ending` (HostProgram until set).
  void setEnding(Ending ending);
  // The picture shown for slide n: the resource, and on the closing slide the line of the run.
  QPixmap slidePixmap(int n) const;
  Ending ending = Ending::HostProgram;

  QLabel* slideLabel = nullptr;
  int currentSlide = 1;
  QLabel* counterLabel = nullptr;
  QToolButton* nextButton = nullptr;
  QToolButton* prevButton = nullptr;
  QToolButton* closeButton = nullptr;
  QToolButton* skipButton = nullptr;
  QCheckBox* showAgainBox = nullptr;
  QLabel* captionLabel = nullptr;
  QHBoxLayout* barLayout = nullptr;
  QVBoxLayout* mainLayout = nullptr;

 public slots:
  // One slide forward (true) or back: its picture and the counter, repainted at once. The
  // buttons keep the slide within 1 to 7.
  void setSplashPixmap(bool aForward);
  void handleNext();
  void handlePrev();
  // Closes (hides) the guide.
  void handleExit();
  // Stores ZO_SHOW_FIRST_TIME_UI: true exactly when the box is now checked.
  void handleCheckBox(int state);

 protected:
  // The last slide's three link bands (left button, below the top 50 rows).
  void mousePressEvent(QMouseEvent* event) override;
  // Draws nothing of its own: the children and the style sheets draw everything.
  void paintEvent(QPaintEvent* event) override;

 private:
  // The links, each only on slide 7: the user guide, the tutorial, the video search.
  void handleFinalSlideTop();
  void handleFinalSlideMid();
  void handleFinalSlideBottom();
  void updateCounter();
};

#endif
