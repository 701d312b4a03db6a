// ZoImageData: the document of one editing run. It wraps the run's two planes (the 32-bit
// picture and the 8-bit keep/cut/compute map, which becomes the alpha mask) without copying
// them, keeps beside them the images the engine needs, the selection, the refinement and
// display parameters and the undo ring, renders the view image of the active pane, and takes
// the edits (strokes, fills, resets, mask files, undo and redo) and the two long engine runs
// (mask compute and foreground recovery). Every engine call goes through the binding gZoLib_p.
//
// The document needs of its window only a progress receiver and a way to show a message, so it
// can be driven without one. Everything runs on the user-interface thread; signals carry
// non-const references and must be connected directly.
//
// Rectangles are inclusive QRects; the null rectangle (0, 0, -1, -1) given to setRoi or
// requestUpdate means the whole picture. The editing operations live in zo_image_data_edit.cpp,
// compute and recovery in zo_image_data_compute.cpp.
#ifndef ZO_IMAGE_DATA_H
#define ZO_IMAGE_DATA_H

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "zo_final_colours.h"
#include "zo_trimap_hist.h"


class ZoProgressReceiver;

class ZoImageData : public QObject {
  Q_OBJECT

 public:
  // Brush modes of drawAlphaLine (the canvas's mouse modes); any other value paints a plain
  // stroke with the trimap value.
  enum { kHairBrush = 6, kFgColorBrush = 7, kBgColorBrush = 8 };

  // Shows one message of the document (an "<h3>" heading and a "<p>" paragraph) and returns
  // when the user has dismissed it.
  using MessageSeam = std::function<void(const QString& text)>;

  // `window` receives the engine's progress; it may be null (no progress calls). The document
  // holds no images until setup.
  explicit ZoImageData(ZoProgressReceiver* window, QObject* parent = nullptr);
  ~ZoImageData() override;
  ZoImageData(const ZoImageData&) = delete;
  ZoImageData& operator=(const ZoImageData&) = delete;

  // Wraps the caller's planes (w x h pixels: the 32-bit picture, memory order B, G, R, A, and
  // the 8-bit map, each with its bytes per line) and prepares the document: exchanges the map
  // values 0 and 1 (a host's transparent pixels become cut marks), copies the picture into
  // the work colour image, selects the whole picture, records the map as the first history
  // snapshot and renders `view` (32-bit, w x h, owned by the caller) in the current view mode.
  // The caller's bytes must outlive the document. May run again: the previous images and
  // history are released first. Throws std::bad_alloc when the images cannot be allocated.
  void setup(int w, int h, unsigned char* picture, int pictureBpl, unsigned char* map, int mapBpl,
             QImage* view);
  // Releases the wrappers, the work images and the history (never the caller's bytes or the
  // view image).
  void deallocImage();

  // Renders the view image over `rect` (normalised and clipped to the picture) from the
  // picture, the map and the display parameters (the view image is 32-bit and at least the
  // picture's size; only its part over the picture is drawn). Does nothing for an empty
  // rectangle; a view mode outside 1 to 6 shows the picture as it is, the other modes draw
  // opaque pixels. The views of the mask (3 to 6) show the final mask and the Keep view (3) the
  // final colours, as OK writes them (zo_final_colours.h); a final mask that needs the whole
  // picture is kept between renders until the map or a shaping value changes. A rectangle of
  // deferPixels pixels or more is only reported to viewTracking.outdated when that is set.
  // Engine exceptions pass to the caller.
  void makeViewImage(QRect& rect);
  // Renders the pixels makeViewImage would draw at the crossings of the picture columns `xs` and
  // rows `ys` (each inside the picture and increasing) into `out`, which becomes an ARGB32 image
  // of xs.size() x ys.size(): pixel (i, j) is the view at (xs[i], ys[j]). The cost follows the
  // size of `out`, plus the final mask of the whole picture when it is needed and out of date.
  // Nothing is deferred and the view image is not touched.
  void renderSamples(const QVector<int>& xs, const QVector<int>& ys, QImage& out);
  // The refinement controls and colour controls as the final mask and colours read them.
  ZoMaskShaping maskShaping() const;
  ZoColourControls colourControls() const;
  // The document's thresholds for rendering; nothing is re-rendered.
  void setTrimapThreshold(int high, int low);
  // Switches the engine's quick mode.
  void setQuickMode(bool on);
  // View modes 3 and 4 composite over a checkerboard (true) or bgColour; nothing re-rendered.
  void setBGToCheckerBoard(bool on);
  // Desaturation level 0 to 100 of view mode 3; re-renders the selection.
  void setSatLevel(int level);
  // Reads a mask file of the picture's size (8-bit grey, or 8-bit indexed over the grey ramp;
  // each row's bytes are copied into the map), records a history step and re-renders the
  // selection. False, with nothing changed, for an unreadable file, another size or any other
  // kind of image (1-bit, 16-bit, colour, another palette).
  bool loadAlpha(const QString& path);
  // High-quality foreground recovery; switching it on makes the next positive blend ratio
  // recover the colours again.
  void setHQRcvFg(bool on);
  // Foreground blend ratio 0 to 100: a first positive ratio recovers the colours, 0 restores
  // the picture into the work colour image; the selection is re-rendered.
  void setFgBlendRatio(int ratio);

  // How the active pane learns what its view image holds; set by the window, both optional.
  // A rectangle of at least deferPixels pixels is not rendered by makeViewImage: `outdated`
  // receives it instead, and the pane renders what it shows when it paints. `rendered` receives
  // every rectangle makeViewImage did render.
  struct ViewTracking {
    std::function<void(const QRect&)> outdated;
    std::function<void(const QRect&)> rendered;
  };
  ViewTracking viewTracking;
  qint64 deferPixels = qint64(1) << 22;
  // Renders `rect` at once, as makeViewImage without deferring (the pane's own renders).
  void renderViewNow(const QRect& rect);

  // Message texts of compute and recovery (see compute()).
  static QString messageText(int message);

 signals:
  void updateView(QRect& rect);
  void historyStatusChange(int histStatus);
  void computeStarted(int cmd);
  void computeCompleted(int cmd);
  void computeFailed(int cmd);
  void computeCancelled(int cmd);
  void modeChanged(QRect& rect);

 public slots:
  // Selects `rect` clipped to the picture; the null rectangle selects the whole picture and is
  // rewritten to it.
  void setRoi(QRect& rect);
  // Sets the view mode, re-renders `rect` and emits modeChanged.
  void modeChange(QRect& rect, int mode);
  // One stroke segment from p0 to p1 (widht >= 0, the brush's half-width) with trimap value
  // 0 cut, 1 keep, 2 compute, 3 hair; mmd chooses the hair or a colour-range brush. widht -1
  // ends a plain stroke (history step); below -1 ends a stroke in automatic-compute mode
  // (a local compute over the stroke's area).
  void drawAlphaLine(QPoint& p0, QPoint& p1, int widht, int trValue, int mmd);
  // Fills the area of p's class within the work region with the trimap value.
  void drawAlphaFlood(QPoint& p, int trValue);
  // Fills the work region with one trimap value and restores its work colours.
  void setAlpha(int trValue);
  // 0 mask compute, 1 foreground recovery, 2 and 3 mask compute after a hair or colour-range
  // stroke. Returns 1 after a success and for any other command (ignored: no signal, no
  // engine call), -1 after a failure whose message was shown, 0 when a recovery reported
  // cancellation. Throws the text "updateAlphaTrimap failed." on any other engine outcome.
  int compute(int cmd);
  // 0 clear, 1 record, 2 undo, 3 redo; always emits historyStatusChange.
  void historyRequest(int cmd);
  // Re-renders `rect` (the whole picture for the null rectangle) and emits updateView.
  void requestUpdate(QRect& rect);
  void setInRect(QRect& rect);
  void setFgColorPicked(QRgb& argb);
  void setBgColorPicked(QRgb& argb);
  void setAnchorColorPicked(QRgb& argb);
  // Zoom of the panes, for the checkerboard's square size. Nothing is re-rendered: the window
  // re-renders the panes over the checkerboard when the square size changes.
  void onZoomChanged(float zoom);

 public:
  // The document's state; the main window reads and writes several members directly.
  std::unique_ptr<QImage> sharedImage;          // the picture over the caller's bytes (ARGB32)
  std::unique_ptr<QImage> mapImage;             // the map over the caller's bytes (Indexed8, grey)
  std::unique_ptr<QImage> workImage;            // work colours: the picture plus recovered colours
  std::unique_ptr<QImage> auxImage;             // copy of the map taken before each compute
  QRect roi;                                    // the selection
  bool localCompute = false;                    // request flag 4 for the next compute
  int viewMode = 1;                             // view mode of the active pane
  unsigned char bgColour[3] = {100, 100, 100};  // backdrop red, green, blue
  QImage* viewImage = nullptr;                  // the active pane's view image, not owned
  std::unique_ptr<ZoTrimapHist> history;        // undo ring of map snapshots
  ZoProgressReceiver* window = nullptr;         // progress receiver, may be null
  QRect inRect;
  unsigned char fgPicked[3] = {0, 0, 0};      // hair brush foreground colour
  unsigned char bgPicked[3] = {0, 0, 0};      // hair brush background colour
  unsigned char anchorPicked[3] = {0, 0, 0};  // colour-range anchor
  int fgBlendRatio = 0;
  int colorRange = 10;
  int satLevel = 0;
  bool coloursRecovered = false;
  int thresholdLow = 0;
  int thresholdHigh = 255;
  float edgeGain = 0.0f;
  int edgeShift = 0;
  QRect strokeBox;                                 // stroke union clipped to the selection
  QRect strokeBounds{QPoint(0, 0), QPoint(0, 0)};  // stroke union, unclipped
  int mergeRule = 0;
  bool hqRecovery = false;
  bool quickMode = false;
  bool checkerboard = true;
  float zoom = 1.0f;

  // How the document shows its messages: by default a modal, parentless message box with one
  // OK button and the application's icon. Tests replace it.
  MessageSeam messageSeam;

 private:
  QRect pictureRect() const;
  // The final mask of the whole picture (zoMakeFinalMask) for the current shaping, kept with a
  // copy of the map it was made from and rebuilt when either changed; only for a shaping that
  // is not pointwise (a pointwise one is applied to any part by itself). Null when it cannot be
  // allocated.
  const QImage* wholeFinalMask();
  // Makes wholeFinalMask's buffers, and the engine's work planes of a shaping on this thread,
  // ready for the picture's size with their memory touched: their first use (the first step of
  // an Edge Hardness or Edge Shift drag) then costs no page faults.
  void prepareFinalMask();
  // The display mode over w x h pixels of `view` (already holding their colours), with the raw
  // map (the trimap views) and the final mask (the views of the mask) at the same places. The
  // checkerboard is that of a region at (left, top) at checkerZoom.
  void present(uchar* view, int viewBpl, int w, int h, const uchar* map, int mapBpl,
               const uchar* mask, int maskBpl, int left, int top, float checkerZoom);
  // Renders r (inside the picture and the view image) into the view image.
  void renderRect(const QRect& r);

  QRect workRegion() const;
  void resetStrokeUnion();
  void copyPictureToWork(const QRect& region);
  int computeMask(int cmd);
  int recover();
  void showMessage(int message);

  struct FinalMaskCache {
    QImage mask;    // the final mask (Grayscale8), valid with the values below
    QImage source;  // the map it was made from
    ZoMaskShaping shaping;
    bool valid = false;
  } finalMaskCache;
  // renderSamples' gathered planes: colours, work colours, map, final mask.
  struct SamplePlanes {
    QImage view, work, map, mask;
  } samplePlanes;
};

#endif  // ZO_IMAGE_DATA_H
