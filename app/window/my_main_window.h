// MyMainWindow, the application's one top-level window and the hub of an editing run.
//
// The entry function constructs it once over the run's two planes (the 32-bit picture and the
// 8-bit keep/cut/compute map, both kept alive by the caller until the window is destroyed),
// shows it, calls doPreProcessing(true), runs the event loop and then reads exitStatus (and,
// after an OK, getFgRcvAppliedStatus()) to decide what to hand back. The window owns the
// document (ZoImageData), the panes (ImageView) with their view images and every control, and
// wires them with direct signal-slot connections made with function pointers. It can only be
// ended by OK (okClicked) or Cancel (cancelClicked); every other close request is refused.
//
// The code is split along its seams: construction, wiring, lifecycle and the status line in
// my_main_window.cpp, the layout (setupUI) in my_main_window_ui.cpp, the panes and the update
// cycle in my_main_window_panes.cpp, OK, Cancel and the start step in my_main_window_apply.cpp,
// the compute run and its progress in my_main_window_compute.cpp, the compute group's
// refinement handlers in my_main_window_refine.cpp, the undo and redo buttons in
// my_main_window_undo.cpp, the map files in my_main_window_files.cpp, the stored settings in
// my_main_window_settings.cpp, and the menus, the preferences, the first-start guide and the
// background colour in my_main_window_menu.cpp.
//
// Members are public so that the run modes and the tests can read the window's state; only
// the window's own handlers write them.
#ifndef MY_MAIN_WINDOW_H
#define MY_MAIN_WINDOW_H

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>

#include <functional>

#include "tool_state.h"
#include "zo_app.h"
#include "zo_progress_receiver.h"
#include "zo_update_manager.h"
#include "zoom_math.h"

class ImageView;
class NavView;
class QAction;
class QButtonGroup;
class QEvent;
class QCloseEvent;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QImage;
class QKeyEvent;
class QResizeEvent;
class QWheelEvent;
class QStackedWidget;
class QLabel;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QToolButton;
class QUrl;
class ViewRefresh;
class ZoImageData;
class ZoSlider;
class ZoUpdateManager;

class MyMainWindow : public QMainWindow,
                     public ZoProgressReceiver,
                     public ZoSpaceKeyReceiver,
                     public ZoUpdateClient {
  Q_OBJECT

 public:
  // The window over the run's planes: w x h pixels, the picture (4 bytes a pixel, memory order
  // B, G, R, A) with its bytes per line, the map (1 byte a pixel) with its bytes per line. The
  // planes are neither copied nor freed. Throws std::bad_alloc when a view image cannot be
  // allocated; failures of the document set-up pass to the caller.
  MyMainWindow(int w, int h, uchar* argb, int argbBpl, uchar* mask, int maskBpl,
               QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MyMainWindow() override;
  MyMainWindow(const MyMainWindow&) = delete;
  MyMainWindow& operator=(const MyMainWindow&) = delete;

  // The start step, called after the window is shown and before the event loop. Always true.
  bool doPreProcessing(bool atStart);
  // True when the Recovery or the Desaturation control is above 0: the run's colours changed.
  bool getFgRcvAppliedStatus() const;
  // True when the window may end now (no download would be cut off).
  bool isOKToExit();
  // Asks whether OK may write over the photo that `conflict` says has changed since it was
  // loaded; true for Yes (No is the default).
  bool askToSaveOverChanges(const QString& conflict);

  // Engine progress (done out of total): the command bar's progress bar, shown with the range
  // 0..total at a run's first call and hidden when done reaches total; events other than user
  // input are processed on each call. Must run on the user-interface thread.
  void doProgressProc(long done, long total) override;
  // The Space key, offered by the application object (my_main_window_keys.cpp): while the window
  // is the active one a press saves the tool and pans every canvas, a release restores the tool
  // (nothing during a pan drag); true when the window took the key. A repeat of a held Space is
  // taken while the window is active and changes nothing.
  bool spaceKey(bool pressed) override;
  bool spaceKeyRepeated(bool pressed) override;

  // The command-bar status line: the text in italics, or empty.
  void updateStatusTip(const QString& text);
  void clearStatusTip();

  // Outcome of the run, read by the entry function after the event loop: -1 until OK or
  // Cancel (and after an OK whose final mask scaling failed), 0 after an applied OK, 1 after
  // Cancel.
  int exitStatus = -1;
  bool closeAllowed = false;  // set by OK and Cancel just before they close the window
  // Where an applied OK hands its result before the window closes (a file run writes the photo
  // here); unset in a host run, whose planes are the result. Called with the planes holding
  // the result; answers false with a reason naming the file in its argument when the result
  // could not be kept (empty when the user chose not to keep it, asked by the writer itself).
  // OK then puts the planes back as they were, shows the reason when there is one and leaves
  // the window open (exitStatus stays -1), so the user can save the map or cancel. It may run
  // the event loop while it waits for another's lock on the photo (a window-modal box over the
  // window then says so; lock_wait_box.h), or while it asks (askToSaveOverChanges) about a
  // change that only the photo's bytes tell, found once the save held the photo's lock.
  std::function<bool(QString* failure)> resultWriter;
  // Asked by OK before it applies anything, beside resultWriter: answers why writing the result
  // would overwrite work the run did not see (the photo changed on disk since it was loaded), or
  // an empty text. OK then asks the user and, unless told to go on, leaves the window open with
  // nothing changed. Meant to be quick (OK waits for it): what it cannot tell without reading
  // the photo whole is left to the writer.
  std::function<QString()> resultConflict;
  // The folder of the photo a file run edits (empty in a host run): where the map file dialogs
  // start when the user has no Desktop folder.
  QString photoFolder;
  // Set by a host run: the filter plug-in fades the colours OK hands back into the layer's own,
  // so OK hands them before that fade (ZoColourStage::kForHostMerge).
  bool hostMergesColours = false;
  bool progressShown = false;
  bool panning = false;
  bool wheelZoomEnabled = false;
  int currentTool = 2;  // tool id of the checked tool button (2: the COMPUTE brush)
  int historyStatus = 0;
  int mouseMode = 1;  // ZoImage::MMODE
  int brushMode = 0;  // ZoImage::BRUSHMODE
  int brushValue = 2;
  bool hqRequested = false;
  bool maskComputed = false;
  bool computing = false;  // a compute or recovery is under way: no edit, run or ending starts
  // OK is handing the result on (resultWriter), or a map file is being saved, either of which
  // may wait for another's lock on the file with the event loop running: no OK and no Cancel
  // starts meanwhile.
  bool saving = false;
  bool quickMode = false;
  bool quickFirstStrokeDone = false;

  // The document; owned.
  ZoImageData* imageData = nullptr;
  // Pane i and its view image (32-bit ARGB, the picture's size); entry 0 always exists, the
  // others while the view is split. Owned.
  ImageView* panes[4] = {nullptr, nullptr, nullptr, nullptr};
  QImage* viewImages[4] = {nullptr, nullptr, nullptr, nullptr};
  int activePane = 0;
  int paneCount = 1;
  int paneViewModes[4] = {1, 5, 0, 3};  // document view mode of each pane
  int panesUpdated = 0;                 // panes repainted in the current update cycle
  int currentViewId = 1;
  int currentSecondViewId = 2;
  // The level the zoom toggle returns to from fit ("Fit" until a level is chosen); the zoom
  // button itself always names the level the view is at.
  QString zoomText;

  // Controls. Those of later families (navigator, tools, sliders, compute, undo, second view
  // row, update manager, progress dialog) are null until their builders exist.
  NavView* navView = nullptr;
  ZoUpdateManager* updateManager = nullptr;  // owned
  QProgressDialog* progressDialog = nullptr;  // owned
  QWidget* centralWidget = nullptr;
  QToolButton* okButton = nullptr;
  QToolButton* cancelButton = nullptr;
  QToolButton* menuButton = nullptr;
  QToolButton* resetButton = nullptr;
  QMenu* mainMenu = nullptr;
  QMenu* bgColorMenu = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* statusTipLabel = nullptr;
  // The status line tells of a reset of the trimap, which an undo or redo makes stale.
  bool statusTellsReset = false;
  QToolButton* undoButton = nullptr;
  QToolButton* redoButton = nullptr;
  QButtonGroup* toolGroup = nullptr;
  QToolButton* toolButtons[11] = {};  // by tool id
  ToolState tools;                    // the tool state the canvases carry
  QGroupBox* brushGroup = nullptr;
  QButtonGroup* brushTabGroup = nullptr;
  QToolButton* brushTabs[3] = {};  // Primary, Color Range, Transparency
  QStackedWidget* brushStack = nullptr;
  QLabel* fgColorLabel = nullptr;
  QLabel* bgColorLabel = nullptr;
  QGroupBox* fillGroup = nullptr;
  QMenu* resetMenu = nullptr;
  QAction* resetActions[3] = {};  // Reset to KEEP, CUT, COMPUTE
  ZoSlider* brushSizeSlider = nullptr;
  ZoSlider* colorRangeSlider = nullptr;
  QToolButton* computeButton = nullptr;
  QGroupBox* refinementGroup = nullptr;
  ZoSlider* hardnessSlider = nullptr;
  ZoSlider* strengthSlider = nullptr;
  ZoSlider* edgeShiftSlider = nullptr;
  ZoSlider* recoverySlider = nullptr;
  ZoSlider* desaturationSlider = nullptr;
  QWidget* magicBrushRow = nullptr;
  QToolButton* magicBrushToggle = nullptr;
  ViewRefresh* viewRefresh = nullptr;        // child; renders of the refinement changes
  QButtonGroup* viewGroup = nullptr;
  QToolButton* viewButtons[5] = {};  // Original, Trimap, Mask, Keep, Cut
  QButtonGroup* splitGroup = nullptr;
  QToolButton* splitButtons[3] = {};  // one, two, four panes
  QToolButton* bgColorButton = nullptr;
  QButtonGroup* secondViewGroup = nullptr;
  QGridLayout* paneGrid = nullptr;
  QHBoxLayout* secondViewLayout = nullptr;
  QHBoxLayout* zoomButtonsLayout = nullptr;
  QFrame* leftPanel = nullptr;
  QFrame* toolsFrame = nullptr;
  QFrame* viewBar = nullptr;
  QFrame* previewFrame = nullptr;
  QFrame* commandBar = nullptr;

 signals:
  void modeChange(QRect& rect, int mode);
  void requestUpdate(QRect& rect);
  void requestUndoRedo(int cmd);
  void compute(int cmd);
  void fgColorPicked(QRgb& pixel);
  void bgColorPicked(QRgb& pixel);
  void anchorColorPicked(QRgb& pixel);
  void zoomChanged(float zoom);

 public slots:
  // Applies the result and ends the run (a reminder instead while no mask is computed).
  void okClicked();
  // Ends the run without a result.
  void cancelClicked() override;

  // Compute run (my_main_window_compute.cpp). A mask compute over the selection, synchronous on
  // this thread: the status text and busy cursors, then compute(0); the first success of the run
  // (or of the map since its reset), and any success while maskComputed is false (after a trimap
  // was loaded), sets maskComputed, turns the Magic Brush on and shows the Mask view of a single
  // Trimap pane. Does nothing while a run is under way.
  void computeClicked();
  // The document's run signals: busy cursors and `computing` from the start; at the end the tool
  // cursors back, the status line cleared, the progress bar hidden (also after a run that never
  // reported its end) and, after a mask compute, the refinement controls shown.
  void computeStarted(int cmd);
  void computeCompleted(int cmd);
  void computeFailed(int cmd);
  void computeCancelled(int cmd);

  // Refinement controls (my_main_window_refine.cpp). The slider handlers store their values in
  // the binding and the document at once and have the panes whose view mode reads them
  // re-rendered once per event pass (viewRefresh); an Edge Hardness change re-applies the
  // current Mask Strength. Recovery starts a foreground recovery (not while a run is under way)
  // and shows the Keep view first when no pane shows it; Desaturation always reaches the
  // document and is rendered where a pane shows Keep.
  void setCompGain(int gain);
  void setCompShift(int shift);
  void setDilateErodeSize(int size);
  void doFgBlend(int ratio);
  void doDeSaturation(int level);
  // High-quality foreground recovery on or off; on with a Recovery above 0 recovers again.
  void onHQFgRcvClicked(bool bChecked);
  // The binding's high-quality compute switch.
  void setHQCompute(bool on);
  // A compute in high quality or in the quick way (hqRequested, the switch, then computeClicked).
  void doHQCompute();
  void doQuickCompute();
  // The Magic Brush switch: its picture, then every canvas's automatic compute.
  void onAutoComputeChanged(bool on);
  void setAutoComp(bool bAuto);

 public slots:
  // Tool panel (my_main_window_tools.cpp). A tool button of the group was clicked: the tool's
  // state goes into every canvas, with its cursor, tip and button pictures.
  void toolButtonClicked(int id);
  // A brush tab was chosen: the tab pictures, then the tab's default tool is clicked.
  void onBrushToolChanged(int idx);
  // A canvas stepped its colour brush: every canvas follows, with the step's tip.
  void doBrushModeChange(int bm, int tmVal);
  // Sticky mode of the colour brushes on every canvas (the stored setting at start).
  void setStickyMode(bool bSticky);
  // The Brush Size slider: every canvas gets the radius (size - 1) / 2.
  void setBrushSize(int size);

  // Edits (my_main_window_edit.cpp). The selection tool's rectangle becomes the region of
  // interest of the document, the navigator and every canvas (null: the whole picture).
  void doSelection(QRect& rect);
  // A colour brush's pick at image pixel pos: the Dual Color Brush sets its swatch and the
  // document's colour, a colour-range brush the anchor colour. Points outside the picture are
  // not read and send nothing.
  void setFgColorPicked(QPoint& pos);
  void setBgColorPicked(QPoint& pos);
  void setColorRange(int range);
  // The resets: the whole region of interest to KEEP (0), CUT (1) or COMPUTE (2), the COMPUTE
  // brush current, auto compute and the Magic Brush off, the refinement hidden, a compute asked
  // for again. Other ids, or a run under way: nothing.
  void resetToKeep();
  void resetToCut();
  void resetToCompute();
  void fillAllButtonClicked(int id);

  // Zoom commands (my_main_window_zoom.cpp): one step up or down the zoom ladder.
  void zoomIn();
  void zoomOut();

 public:
  // Zoom and pan (my_main_window_zoom.cpp, my_main_window_keys.cpp). The zoom commands act on
  // the first pane's canvas; the other panes follow through viewRectChanged.
  zoom_math::WheelNotches wheelNotches;  // wheel deltas not yet a whole notch
  QAction* zoom400Act = nullptr;
  QAction* zoom300Act = nullptr;
  QAction* zoom200Act = nullptr;
  QAction* zoom100Act = nullptr;
  QAction* zoomFitAct = nullptr;
  QAction* zoom50Act = nullptr;
  QMenu* zoomMenu = nullptr;
  QToolButton* zoomToggleButton = nullptr;
  QToolButton* zoomMenuButton = nullptr;

 public slots:
  // The fixed levels: nothing when the first canvas is already at the level; else the zoom, the
  // level remembered for the toggle ("400%", "300%", "200%", "50%" kept in zoomText; "100%" and
  // "Fit" not) and zoomChanged(), which names the new level on the zoom button.
  void zoom100();
  void zoomFit();
  void zoom400();
  void zoom300();
  void zoom200();
  void zoom50();
  void zoom33();
  void zoom25();
  // At fit, to the remembered level (100 % for any other text); elsewhere to fit.
  void toggleZoom();
  // A canvas's pan drag starts and ends: Space changes nothing meanwhile.
  void onPanStarted();
  void onPanCompleted();

 public:
  // Split views (my_main_window_split.cpp).

 public slots:
  // The layout buttons: 0 one pane, 1 two panes, 2 four panes; other ids change no layout.
  void doSplitView(int id);
  // Pane synchronisation, on every canvas's viewRectChanged: with several panes every other pane
  // takes pane id's zoom and origin and is repainted (the view images hold the whole picture, so
  // nothing is rendered).
  void viewRectChanged(QRect& rect, int id);

 public:
  // View modes (my_main_window_views.cpp).
  QToolButton* secondViewButtons[5] = {};  // the second row: Original, Trimap, Mask, Keep, Cut

 public slots:
  // A view button of the first (second) row: it becomes the current one, the first (second) pane
  // becomes the document's render target and takes the button's rendering mode (0, 1, 5, 3, 4),
  // rendered over the whole picture; Keep and Cut show the background-colour button. Ids outside
  // 0..4 set no mode. During a run the mode is set and rendered after it.
  void previewButtonClicked(int id);
  void preview2ButtonClicked(int id);
  // The document rendered a mode change: the active pane (the second when it is active, else the
  // first) repaints rect.
  void doModeChanged(QRect& rect);

  // Map files (my_main_window_files.cpp). Save asks for a file name and writes the map as an
  // 8-bit TIFF marked a mask (bit 1 of the first pixel clear) once a mask is computed, else a
  // trimap (bit 1 set); the map in memory is left as it was. The file is written through
  // zoWriteFileSafely, so a failed save leaves an existing file intact and shows a message. Load asks for a file, has the document take it (8-bit
  // grey of the picture's size only; a message and nothing changed otherwise) and sets the window
  // up for a trimap or a mask by the file's marker. A cancelled dialog does nothing. Both
  // dialogs start in the user's Desktop folder, or without one in photoFolder (else home).
  void doSaveAlpha();
  void doLoadAlpha();
  QString mapFileFolder() const;

  // Undo and redo (my_main_window_undo.cpp). The document's history status: the undo button is
  // enabled exactly when bit 0 is set, the redo button when bit 1 is set; other bits are ignored.
  void setEnableUndoReDo(int histStatus);

 private slots:
  // Undo and redo: the buttons ask the document for an undo (2) or a redo (3).
  void undoToolButtonClicked();
  void redoToolButtonClicked();

  // Stroke segments and fills from every canvas, handed on to the document.
  void drawAlphaLine(QPoint& p0, QPoint& p1, int width, int trValue, int mmd);
  void drawAlphaFlood(QPoint& p0, int trValue);
  // Makes pane id the document's render target (nothing is rendered).
  void setActiveView(int id);
  // The update cycle: repaints the active pane over rect, then has the document render the
  // next pane until every pane is done.
  void updateView(QRect& rect);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Esc while What's This mode, a menu or popup, or a mouse drag is under way: leaves the mode or
  // closes the popup (a drag goes on) and answers true, so that Esc does not cancel the run;
  // false for a plain Esc.
  bool escapeEndsMode();
  // The window's keys (my_main_window_keys.cpp, window_keys.h): minus and equals zoom, 1 to 5
  // choose the first row's view, the tool letters (the letter's page first), the bracket keys
  // step the brush size, Control+D clears the selection.
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // The mouse wheel over the preview zooms every pane (with the setting on).
  void wheelEvent(QWheelEvent* event) override;
  // Refreshes the zoom actions and the document's zoom, then lays out the panes.
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The constructor's steps after the members are initialised.
  void construct(int w, int h, uchar* argb, int argbBpl, uchar* mask, int maskBpl);
  // Deletes the document, the view images and panes and the progress dialog (destruction, and a
  // construction that failed).
  void releaseOwned();
  void setupUI(QImage* viewImage, QImage* inputImage);
  // The tool panel's builders and their helpers.
  void createBrushToolGroup();
  void createFillToolGroup();
  void createSelectToolButton();
  QToolButton* makeToolButton(int id, QWidget* parent);
  QWidget* makeBrushPage(QWidget* parent, const QString& tip);
  void createResetMenu();
  // Switches the first pane from the Original view to the Trimap view after an edit.
  void showTrimapForEdit();
  // The picture's colour at pos; false outside the picture.
  bool pickedColour(const QPoint& pos, QRgb& colour) const;
  // Writes a ToolState update into the window and every canvas.
  void applyToolUpdate(const ToolUpdate& u);
  // A tool letter (Q, W, E, A, S, Z): its page first, then its tool; true when used.
  bool toolLetter(int key);
  // The COMPUTE MASK button and the hidden refinement group with its five sliders at 0.
  void createComputeGroup();
  // Renders pane i's view image over the whole picture and repaints its canvas; the active pane
  // stays the document's render target.
  void renderPane(int i);
  // Pane `to` takes pane `from`'s view image (both in the same mode) and is repainted.
  void copyPane(int from, int to);
  bool anyPaneShowsKeep() const;
  void setupConnections();
  // Connections of a canvas (the first pane's and each pane a split adds).
  void connectCanvas(ImageView* pane);
  // Values of the Recovery and Desaturation controls (0 while the controls do not exist).
  double recoveryValue() const;
  double desaturationValue() const;

  // Menu, preferences, guide and update check (my_main_window_menu.cpp).
 public:
  // Whether the application offers update checks: not when the system locale's name is "ja_JP".
  static bool updatesOffered();

  // The MENU button's entries (parent: the window), the two window-wide zoom actions and the
  // background-colour button's two entries. updateAction is null where updates are not offered.
  QAction* preferencesAction = nullptr;
  QAction* updateAction = nullptr;
  QAction* bgColorAction = nullptr;
  QAction* saveAlphaAction = nullptr;
  QAction* loadAlphaAction = nullptr;
  QAction* whatsThisAction = nullptr;
  QAction* userGuideAction = nullptr;
  QAction* tutorialAction = nullptr;
  QAction* supportAction = nullptr;
  QAction* productAction = nullptr;
  QAction* aboutAction = nullptr;
  QAction* startupGuideAction = nullptr;
  QAction* zoomInAction = nullptr;
  QAction* zoomOutAction = nullptr;
  QAction* useCheckerAction = nullptr;
  QAction* chooseBgColorAction = nullptr;

 public slots:
  // The start-up guide one second after construction, unless ZO_SHOW_FIRST_TIME_UI is set or the
  // window is closed; while a notice, a message box or a save's wait for a lock shows over the
  // window, once that is gone.
  void showFirstTimeUI();
  // A new start-up guide, whatever the setting holds.
  void forcedShowFirstTimeUI();

 private slots:
  // Runs the preferences dialog, then re-reads ENABLE_HQCOMP, ENABLE_STICKYMODE and
  // ENABLE_MOUSE_WHEEL_ZOOM whichever button closed it.
  void doPreferences();
  // An interactive update check.
  void checkForUpdate();
  // The maker's help pages, opened with the system's default browser; where none can be opened a
  // box says so and gives the page's address.
  void getUserGuide();
  void goToTutorialUrl();
  void goToSupportUrl();
  void goToProductUrl();
  void openWebPage(const QUrl& url, const QString& title);
  void doAbout();
  // A chosen background colour for the Keep and Cut views (stored in BG_COLOR, with
  // USE_CHECKERBOARD false); a cancelled colour dialog changes nothing but the focus.
  void doChangeBGColor();
  // The checkerboard again (USE_CHECKERBOARD true; BG_COLOR keeps its value).
  void resetBGColor();

 private:
  // The actions, then the MENU button's menu and the background-colour menu's entries.
  void createActions();
  void createMenu();
  // Re-renders the whole picture when a shown view (Keep or Cut) draws the background.
  void refreshBackground();

  // Undo and redo: builds the two buttons (disabled by the constructor until the document
  // reports a step to undo or redo).
  void createUndoRedoButtons();
  // An undo (2) or redo (3) request; when the map steps, the window's state kept with the snapshot
  // reached comes back with it (computed or not, the refinement group, the Magic Brush row and
  // switch).
  void stepHistory(int request);
  // The window's state that goes with the current map, and keeping it with the current snapshot:
  // called whenever that state changes after the map was recorded.
  int historyState() const;
  void keepHistoryState();
  void restoreHistoryState();

  // Map files: the window after a loaded trimap (refinement and Magic Brush off, the Trimap view,
  // no computed mask) or mask (refinement and Magic Brush on, the Mask view).
  void onTrimapLoaded();
  void onMaskLoaded();
  // The Magic Brush switch on or off, clicked as the user would, and only when that changes it.
  void setMagicBrush(bool on);

 public:
  // Settings (my_main_window_settings.cpp). readSettings, once from the constructor: geometry,
  // brush size, sticky mode, wheel zoom and the views' background; absent or unusable values give
  // their defaults. writeSettings, from OK and Cancel: geometry and brush size.
  void readSettings();
  void writeSettings();

  // Zoom and pan.
  // Builds the zoom menu, its six actions, the toggle and the menu button in zoomButtonsLayout.
  void createZoomButtons();
  // After a zoom change: the enabled state of "100%" and "Fit", the zoom button's text (see
  // showZoomLevel), then the signal zoomChanged(z) with the first canvas's zoom.
  void zoomChanged();
  // The zoom button names the level the first canvas is at: "Fit" while it follows the fit
  // zoom, else the zoom in percent ("25%", "33%", "123%"), whatever level the toggle remembers
  // in zoomText.
  void showZoomLevel();
  // Hands zoom z to the document (the signal) and re-renders, once in the event pass, the panes
  // over the checkerboard (Keep, Cut) when its square size changes with it.
  void announceZoom(double z);
  // Whether the panes' zoom follows the fit zoom on a resize (ZoImage::followsFit): set by Fit,
  // cleared by every other zoom command and the wheel.
  void setFollowsFit(bool follows);
  // A fixed level: see zoom100() and the others. `text` is kept in zoomText when `remember`.
  void zoomToLevel(double level, const QString& text, bool remember);
  // The Space key after the window's rules (window_keys::spaceAction).
  bool spaceKeyEvent(bool pressed, bool autoRepeat);

  // Split views.
  void split(int from, int to);
  void unsplit(int from, int to);
  // Enables the layout buttons other than id's, shows the second view row for two panes and the
  // background-colour button where a pane shows Keep or Cut.
  void updateSplitButtons(int id);
  // Renders pane i now, or once after the run when a run is under way.
  void renderPaneOrHold(int i);

  // View modes.
  // A view button of the first (secondRow false) or second row, id 0..4, with its texts, icon,
  // shortcut (Ctrl+N or Ctrl+Shift+N) and the style of a button that is not current.
  QToolButton* makeViewButton(int id, bool secondRow);
  // Builds the hidden second row in secondViewGroup and secondViewLayout.
  void createPreview2Buttons();
  // The style of the current button (true) or of one that stops being current (false), for id
  // 0..4 of the first or second row; other ids change nothing.
  void updateViewButton(int id, bool current);
  void updateViewButton2(int id, bool current);
  // Pane `pane` takes the rendering mode of view id (0..4) and is rendered over the whole picture.
  void showViewInPane(int pane, int id);
};

#endif  // MY_MAIN_WINDOW_H
