// run_modes.cpp - the host run, the file run and their failure endings.
#include "run_modes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "file_replace.h"
#include "interrupted_save.h"
#include "ipc_params.h"
#include "my_main_window.h"
#include "tiff_file.h"
#include "zo_app.h"
#include "zo_checked_settings.h"
#include "zo_improc.h"
#include "zo_trace.h"
#include "zoipc.h"

namespace {

QString tr(const char* text)
{
  return QCoreApplication::translate("ZoRunModes", text);
}

void putTrace(const char* name, const QVariant& value)
{
  if (gZoTrace_p) gZoTrace_p->put(name, value);
}

void putTrace(const char* name, void* address)
{
  if (gZoTrace_p) gZoTrace_p->put(name, address);
}

void reportError(int code, const QString& message)
{
  if (gZoTrace_p) gZoTrace_p->reportError(code, message, QString());
}

void releaseGlobals()
{
  delete gZoLib_p;
  gZoLib_p = nullptr;
  delete gZoTrace_p;
  gZoTrace_p = nullptr;
}

// Takes the channel's lock, retrying for as long as the other process holds it. Any other
// answer (the channel is not open) is thrown as the channel's integer code.
template <class T>
void lockSpinning(CZOIPC<T>& channel)
{
  for (;;) {
    const int result = channel.lock();
    if (result == zo::ipc::kDone) return;
    if (result != zo::ipc::kLockBusy) throw result;
    std::this_thread::yield();
  }
}

// Opens the existing channel `name` and takes its lock, between the two trace lines.
template <class T>
std::unique_ptr<CZOIPC<T>> openChannel(const char* name, const char* traceName,
                                       const char* traceEndName)
{
  putTrace(traceName, QStringLiteral("begin"));
  auto channel = std::make_unique<CZOIPC<T>>(name, 0);
  lockSpinning(*channel);
  putTrace(traceEndName, static_cast<void*>(channel->getDataPtr()));
  return channel;
}

// Shows the window (maximised unless the settings keep a geometry), hands it to the application
// object, runs the start step and the event loop. A failure thrown inside the loop leaves here.
void runWindow(ZOApp& app, MyMainWindow& window, const ZoRunHooks& hooks)
{
  putTrace("ZQ-Main(), show window", QStringLiteral("begin"));
  if (zo::prefs::CheckedSettings()->contains(QStringLiteral("geometry"))) {
    window.show();
  } else {
    window.showMaximized();
  }
  window.raise();
  putTrace("ZQ-Main(), show window", QStringLiteral("end"));
  app.setMainWindow(&window);
  window.doPreProcessing(true);
  if (hooks.windowShown) hooks.windowShown(window);
  putTrace("ZQ-Main(), app.exec()", QStringLiteral("begin"));
  app.runLoop();
  putTrace("ZQ-Main(), app.exec()", QStringLiteral("end"));
  app.setMainWindow(nullptr);
}

void traceEnd()
{
  putTrace("ZQ-Main() Pellix 3 - end", QDateTime::currentDateTime().toString());
}

int hostRun(ZOApp& app, const ZoRunHooks& hooks)
{
  std::unique_ptr<CZOIPC<IPCParams2>> param;
  try {
    param = openChannel<IPCParams2>(kIpcParamChannel, "ZQ-Main(), get param from IPC",
                                    "ZQ-Main(), get param from IPC - end");
  } catch (...) {
    reportError(2007, tr("Unknown Exception from GUI"));
    param.reset();
    releaseGlobals();
    return -1;
  }
  IPCParams2& record = *param->getDataPtr();

  // Declared in the order they are built; a failure ending releases them in reverse.
  std::unique_ptr<CZOIPC<unsigned char>> mask;
  std::unique_ptr<CZOIPC<unsigned char>> argb;
  std::unique_ptr<QImage> argbImage;
  std::unique_ptr<QImage> maskImage;
  std::unique_ptr<MyMainWindow> window;

  enum class Failure { GuardBefore, GuardAfter, TooLarge, Text, Other };
  Failure failure = Failure::Other;
  const char* text = nullptr;
  try {
    mask = openChannel<unsigned char>(kIpcMaskChannel, "ZQ-Main(), get Mask from IPC",
                                      "ZQ-Main(), get Mask from IPC - end");
    argb = openChannel<unsigned char>(kIpcArgbChannel, "ZQ-Main(), get image from IPC",
                                      "ZQ-Main(), get image from IPC - end");
    // The sizes are read from the shared record once: the copy is checked and only the copy is
    // used, so a peer that changes the record afterwards changes nothing here.
    IPCParams2 sizes{};
    sizes.width = record.width;
    sizes.height = record.height;
    sizes.argbRowBytes = record.argbRowBytes;
    sizes.maskRowBytes = record.maskRowBytes;
    if (const char* wrong = zoCheckHostRecord(sizes, argb->getCount(), mask->getCount()))
      throw wrong;
    if (hooks.recordChecked) hooks.recordChecked();

    if (argb->verifyMem() != zo::ipc::kDone) {
      putTrace("ZQ-Main(), memVerify(), argb_p", static_cast<void*>(argb->getDataPtr()));
      failure = Failure::GuardBefore;
    } else {
      const int w = sizes.width;
      const int h = sizes.height;
      try {
        // Wrappers over the shared bytes: never copied, so every write reaches the channels.
        // Qt makes no image of rows beyond its limits (some 67 million pixels in 32 bits).
        argbImage = std::make_unique<QImage>(argb->getDataPtr(), w, h, sizes.argbRowBytes,
                                             QImage::Format_ARGB32);
        maskImage = std::make_unique<QImage>(mask->getDataPtr(), w, h, sizes.maskRowBytes,
                                             QImage::Format_Indexed8);
        if (argbImage->isNull() || maskImage->isNull()) throw std::bad_alloc();
        window = std::make_unique<MyMainWindow>(w, h, argbImage->bits(), sizes.argbRowBytes,
                                                maskImage->bits(), sizes.maskRowBytes);
        window->hostMergesColours = true;
      } catch (const std::bad_alloc&) {
        failure = Failure::TooLarge;
        throw;
      }
      runWindow(app, *window, hooks);

      if (argb->verifyMem() != zo::ipc::kDone) {
        failure = Failure::GuardAfter;
      } else {
        mask->unlock();
        argb->unlock();
        switch (window->exitStatus) {
          case 0:
            record.colorsApplied = window->getFgRcvAppliedStatus() ? 1 : 0;
            ipcPublishStatus(record, kIpcStatusDone);
            break;
          case 1:
            ipcPublishStatus(record, kIpcStatusCancelled);
            break;
          default:
            ipcSetMessage(record, "unknown error from GUI");
            ipcPublishStatus(record, kIpcStatusError);
            break;
        }
        param->unlock();
        traceEnd();
        releaseGlobals();
        window.reset();
        maskImage.reset();
        argbImage.reset();
        argb.reset();
        mask.reset();
        param.reset();
        return 0;
      }
    }
  } catch (const char* thrown) {
    failure = Failure::Text;
    text = thrown;
  } catch (...) {
    if (failure != Failure::TooLarge) failure = Failure::Other;
  }

  app.setMainWindow(nullptr);
  const char* message = text;
  switch (failure) {
    case Failure::GuardBefore:
      reportError(2005, tr("IPC Memory Verify Failed"));
      message = "IPC memory verify fail";
      break;
    case Failure::GuardAfter:
      reportError(2005, tr("IPC Memory Verify Failed after processing"));
      message = "IPC memory verify fail after processing";
      break;
    case Failure::TooLarge:
      reportError(2007, tr("The layer is too large to edit"));
      message = "the layer is too large to edit";
      break;
    case Failure::Text:
      break;
    case Failure::Other:
      reportError(2007, tr("Unknown Exception from GUI"));
      message = "unknown throw from GUI";
      break;
  }
  // The locks stay held: the filter reads the outcome without locking.
  window.reset();
  maskImage.reset();
  argbImage.reset();
  argb.reset();
  mask.reset();
  releaseGlobals();
  ipcSetMessage(record, message);
  ipcPublishStatus(record, kIpcStatusError);
  param.reset();
  return -1;
}

// A failure at the start, shown in a box under `heading` as well when there is a screen to show
// it on: started from a file manager, standard error goes nowhere the user looks.
void showFailure(const QString& heading, const QString& path, const QString& reason)
{
  if (!QGuiApplication::primaryScreen()) return;
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(QStringLiteral("<h3>%1</h3><p>%2</p><p>%3</p>")
                  .arg(heading, path.toHtmlEscaped(), reason.toHtmlEscaped()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void showRefusal(const QString& path, const QString& reason)
{
  showFailure(tr("Cannot Open the Photo"), path, reason);
}

// What saving the photo at `path` will leave out or change (ZoTiffPhoto::notes), shown once in a
// notice over the window when there is a screen: started from a file manager, the lines on
// standard error reach no one. The notice is window-modal but does not block: the run goes on
// while it shows, and it closes with its button.
void showNotes(MyMainWindow& window, const QString& path, const QStringList& notes)
{
  if (!QGuiApplication::primaryScreen()) return;
  auto* box = new QMessageBox(&window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(tr("When the Photo Is Saved"));
  QString items;
  for (const QString& note : notes) items += QStringLiteral("<li>%1</li>").arg(note.toHtmlEscaped());
  box->setText(tr("<h3>When the Photo Is Saved</h3><p>%1:</p><ul>%2</ul>")
                   .arg(path.toHtmlEscaped(), items));
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
}

// Why the photo at `path`, found as `now`, is no longer the one the run loaded (`loaded`), or an
// empty text.
QString changedSinceLoaded(const QString& path, const ZoFileState& loaded, const ZoFileState& now)
{
  if (now == loaded) return QString();
  if (!now.exists)
    return tr("%1 has been removed or renamed since it was opened.").arg(path);
  if (now.symbolicLink && !loaded.symbolicLink)
    return tr("%1 has been replaced by a symbolic link since it was opened.").arg(path);
  if (now.inode != loaded.inode || now.device != loaded.device ||
      now.symbolicLink != loaded.symbolicLink)
    return tr("%1 has been replaced by another file since it was opened.").arg(path);
  return tr("%1 has been changed by another program since it was opened.").arg(path);
}

void tellOnStandardError(const QString& path, const QString& line)
{
  std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
               line.toLocal8Bit().constData());
  std::fflush(stderr);
}

// What the user does with a copy an interrupted save left.
enum class CopyChoice { kLeave, kPutBack, kRemove, kKeep };

using State = ZoInterruptedSave::State;
using Origin = ZoInterruptedSave::Origin;

// Whether the box about `save` asks whether to remove a copy of contents the photo holds whole
// (else whether to put the copy back).
bool offersRemoval(const ZoInterruptedSave& save)
{
  return save.state == State::kCompleted && save.putBackCutShort.isEmpty();
}

// What the copy `save` is and what the photo holds, in words, naming the copy.
QString copyText(const ZoInterruptedSave& save)
{
  const bool putBack = save.origin == Origin::kPutBack;
  QString text;
  if (!save.putBackCutShort.isEmpty()) {
    text =
        tr("Putting the copy %1 back into this photo was interrupted while the photo was being "
           "written, so the photo is incomplete. That copy still holds all the contents that "
           "were being put back.");
  } else {
    switch (save.state) {
      case State::kCompleted:
        text = putBack ? tr("When a copy was put back into this photo, what the photo held until "
                            "then was kept in %1.")
                       : tr("A save of this photo was interrupted after the photo had been "
                            "written completely; a copy of its contents from before that save "
                            "was left in %1.");
        break;
      case State::kIncomplete:
        text = putBack ? tr("Putting a copy back into this photo was interrupted while the photo "
                            "was being written, so the photo is incomplete. What it held before "
                            "is kept in %1.")
                       : tr("A save of this photo was interrupted while the photo was being "
                            "written, so the photo is incomplete. Its contents from before that "
                            "save are kept in %1.");
        break;
      default:
        text = putBack ? tr("When a copy was put back into this photo, what the photo held until "
                            "then was kept in %1. The photo has been changed since, by another "
                            "program or by an interrupted write; which cannot be told.")
                       : tr("A save of this photo was interrupted. The photo holds neither its "
                            "contents from before that save nor those the save was writing: the "
                            "save may have left it incomplete, or another program may have "
                            "changed it since; which cannot be told. Its contents from before "
                            "that save are kept in %1.");
        break;
    }
  }
  text = text.arg(save.copyPath);
  if (!save.identityProven)
    text +=
        tr(" This photo's file system keeps no record of when a file was made, so nothing "
           "proves that the copy was made for this very photo rather than for another file "
           "that had its place before.");
  return text;
}

// What each button of the box about `save` does, in words.
QString buttonsText(const ZoInterruptedSave& save)
{
  if (offersRemoval(save)) {
    QString text = tr("Remove the Copy deletes %1. Keep It leaves it where it is; it is not "
                      "offered again. Decide Later changes nothing, and you are asked again "
                      "when the photo is next opened.")
                       .arg(save.copyPath);
    if (save.origin == Origin::kPutBack)
      text = tr("Put It Back writes those contents into the photo again; what the photo holds "
                "now is then kept in a new copy, offered when the photo is next opened. ") +
             text;
    return text;
  }
  // What the photo holds now is only a write cut short, or possibly another program's work.
  const bool halfWritten = save.state == State::kIncomplete;
  return tr("Put Back writes the contents kept in %1 into the photo and removes that copy; what "
            "the photo holds now is kept in a new copy beside it (or in the cache folder), %2 "
            "Keep the Photo, Remove the Copy leaves the photo as it is and deletes %1. Decide "
            "Later changes nothing: the photo and the copy stay, and you are asked again when "
            "the photo is next opened.")
      .arg(save.copyPath,
           halfWritten ? tr("which the next save of the photo removes.")
                       : tr("which is offered when the photo is next opened, so that it can be "
                            "put back in turn."));
}

// Whether the box's default button may write the photo: only for a photo provably cut short by
// a write of its own, whose copy is proved made for this very photo.
bool writesByDefault(const ZoInterruptedSave& save)
{
  return save.state == State::kIncomplete && save.identityProven &&
         (save.origin == Origin::kSave || !save.putBackCutShort.isEmpty());
}

// The second question before a copy is removed whose contents may be the only complete ones
// the photo had: true when the user confirms.
bool confirmRemoval(const QString& path, const ZoInterruptedSave& save)
{
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  const QString why =
      save.state == State::kIncomplete
          ? tr("The photo is incomplete: %1 holds the only complete contents it had.")
          : tr("The photo may be incomplete: %1 may hold the only complete contents it had.");
  box.setText(tr("<h3>Remove the Only Complete Copy?</h3><p>%1</p><p>%2</p><p>Removing it "
                 "cannot be undone.</p>")
                  .arg(path.toHtmlEscaped(), why.arg(save.copyPath).toHtmlEscaped()));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
  box.button(QMessageBox::Yes)->setText(tr("Remove the Copy"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Yes;
}

// Tells about the copy `save` of the photo `path` on standard error and, when there is a screen,
// asks what to do with it; without a screen the copy stays. The default button changes nothing
// unless the photo is provably incomplete and the copy provably its own; removing a copy whose
// contents may be the only complete ones asks a second time.
CopyChoice askAboutCopy(const QString& path, const ZoInterruptedSave& save)
{
  const bool removal = offersRemoval(save);
  const bool putBack = save.origin == Origin::kPutBack;
  const QString text = copyText(save);
  tellOnStandardError(path, text);
  if (!QGuiApplication::primaryScreen()) return CopyChoice::kLeave;
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  const QString question =
      removal ? tr("Remove that copy?") : tr("Put those contents back into the photo?");
  box.setText(tr("<h3>The Last Save Was Interrupted</h3><p>%1</p><p>%2</p><p>%3</p><p>%4</p>")
                  .arg(path.toHtmlEscaped(), text.toHtmlEscaped(), question,
                       buttonsText(save).toHtmlEscaped()));
  if (removal) {
    // Yes removes the copy; where it holds what a put back replaced, it can go back in. Closing
    // the box decides nothing.
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::Ignore | QMessageBox::No;
    if (putBack) buttons |= QMessageBox::Discard;
    box.setStandardButtons(buttons);
    box.button(QMessageBox::Yes)->setText(tr("Remove the Copy"));
    if (putBack) box.button(QMessageBox::Discard)->setText(tr("Put It Back"));
    box.button(QMessageBox::Ignore)->setText(tr("Keep It"));
    box.button(QMessageBox::No)->setText(tr("Decide Later"));
    box.setDefaultButton(QMessageBox::Ignore);
    box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
      case QMessageBox::Yes:
        return CopyChoice::kRemove;
      case QMessageBox::Discard:
        return CopyChoice::kPutBack;
      case QMessageBox::Ignore:
        return CopyChoice::kKeep;
      default:
        return CopyChoice::kLeave;
    }
  }
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::Discard | QMessageBox::No);
  box.button(QMessageBox::Yes)->setText(tr("Put Back"));
  box.button(QMessageBox::Discard)->setText(tr("Keep the Photo, Remove the Copy"));
  box.button(QMessageBox::No)->setText(tr("Decide Later"));
  box.setDefaultButton(writesByDefault(save) ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return CopyChoice::kPutBack;
    case QMessageBox::Discard:
      return confirmRemoval(path, save) ? CopyChoice::kRemove : CopyChoice::kLeave;
    default:
      return CopyChoice::kLeave;
  }
}

// Puts the copy `save` back into the photo `file` (named `path` in messages) and tells what
// happened, on standard error and in `told` (for the window); answers where what the photo held
// is kept (empty when nowhere).
QString putCopyBack(const QByteArray& file, const QString& path, const ZoInterruptedSave& save,
                    QStringList* told)
{
  QString why;
  ZoPutBack done;
  if (!zoRestoreInterruptedSave(file, save, &why, &done)) {
    tellOnStandardError(path, tr("the photo could not be put back: %1").arg(why));
    showFailure(tr("Cannot Put the Photo Back"), path, why);
    return QString();
  }
  QString text =
      done.keptPath.isEmpty()
          ? tr("the photo already held the contents kept in %1.").arg(save.copyPath)
      : done.keptHalfWritten
          ? tr("the contents kept in %1 were put back; what the photo held until then, only "
               "what an interrupted write had left, is kept in %2 until the photo's next save "
               "removes it.")
                .arg(save.copyPath, done.keptPath)
          : tr("the contents kept in %1 were put back; what the photo held until then is kept in "
               "%2, offered when the photo is next opened.")
                .arg(save.copyPath, done.keptPath);
  text += done.copyStays.isEmpty()
              ? tr(" The copy put back was removed.")
              : tr(" The copy put back could not be removed (%1).").arg(done.copyStays);
  tellOnStandardError(path, text);
  told->append(text);
  return done.keptPath;
}

// Why a copy is not asked about, for standard error; empty when nothing is to be told.
QString notAskedText(const ZoInterruptedSave& save)
{
  switch (save.origin) {
    case Origin::kHalfWritten:
      return tr("%1 holds what the photo held when a copy was put back into it, only what an "
                "interrupted write had left; it is not offered, and the photo's next save "
                "removes it.")
          .arg(save.copyPath);
    case Origin::kKept:
      return tr("%1 is a copy you chose to keep; it is not offered again.").arg(save.copyPath);
    default:
      return QString();
  }
}

// Settles what saves of the photo `path` that were cut short left behind, before the photo is
// read: the hidden files a save killed around its swap left go, each told; of the copies, newest
// first, one the photo still equals is removed; about any other that is still to be decided the
// user is told and asked (put it back, remove it, keep it or leave it for the next open); copies
// not to be asked about (kept, half-written) are named on standard error. Files of a similar
// name that are not proved a save's own are named once and left as they are. Each copy is asked
// about once; after a copy was put back the others are weighed against the photo anew; the copy
// that keeps what the photo held then is not asked about now. `path` names the photo `file` in
// messages. Answers what was put back, in words, for the window.
QStringList settleInterruptedSaves(const QByteArray& file, const QString& path)
{
  for (const QString& line : zoSettleLeftoverFiles(file)) tellOnStandardError(path, line);
  QList<std::uint64_t> settled;
  QStringList keptNow;
  QStringList putBack;
  bool first = true;
  for (;;) {
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found =
        zoFindInterruptedSaves(file, first ? &leftAlone : nullptr);
    for (const QString& line : leftAlone) tellOnStandardError(path, line);
    if (first) {
      for (const ZoInterruptedSave& save : found) {
        const QString line = save.ask ? QString() : notAskedText(save);
        if (!line.isEmpty()) tellOnStandardError(path, line);
      }
    }
    first = false;
    const auto next = std::find_if(found.begin(), found.end(), [&](const ZoInterruptedSave& s) {
      const bool due = s.ask || (s.state == State::kUnchanged && s.origin != Origin::kKept);
      return due && !settled.contains(s.copyInode) && !keptNow.contains(s.copyPath);
    });
    if (next == found.end()) return putBack;
    const ZoInterruptedSave save = *next;
    settled.append(save.copyInode);
    QString why;
    if (save.state == State::kUnchanged) {
      if (zoDiscardInterruptedSave(save, &why)) {
        tellOnStandardError(path, tr("the photo holds exactly the contents kept in %1, which "
                                     "was removed.")
                                      .arg(save.copyPath));
      } else {
        tellOnStandardError(path, tr("the photo holds exactly the contents kept in %1, which "
                                     "could not be removed: %2")
                                      .arg(save.copyPath, why));
      }
      continue;
    }
    switch (askAboutCopy(path, save)) {
      case CopyChoice::kPutBack:
        keptNow.append(putCopyBack(file, path, save, &putBack));
        break;
      case CopyChoice::kRemove:
        if (zoDiscardInterruptedSave(save, &why)) {
          tellOnStandardError(path, tr("the copy %1 was removed.").arg(save.copyPath));
        } else {
          tellOnStandardError(path, why);
        }
        break;
      case CopyChoice::kKeep:
        if (zoKeepInterruptedSave(save, &why)) {
          tellOnStandardError(
              path,
              tr("the copy %1 stays where it is; it is not offered again.").arg(save.copyPath));
        } else {
          tellOnStandardError(path, why);
        }
        break;
      case CopyChoice::kLeave:
        tellOnStandardError(path, tr("the copy %1 stays; it is offered again when the photo is "
                                     "next opened.")
                                      .arg(save.copyPath));
        break;
    }
  }
}

// What was put back into the photo at `path` before it was read, shown once in a notice over
// the window when there is a screen (standard error reaches no one when the application was
// started from a file manager). Window-modal, it does not hold the run.
void showPutBack(MyMainWindow& window, const QString& path, const QStringList& lines)
{
  if (!QGuiApplication::primaryScreen()) return;
  auto* box = new QMessageBox(&window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(tr("The Photo Was Put Back"));
  QString items;
  for (const QString& line : lines) items += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
  box->setText(tr("<h3>The Photo Was Put Back</h3><p>%1:</p>%2").arg(path.toHtmlEscaped(), items));
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
}

// The reason a photo cannot be read, where a proved copy of its earlier contents remains: that
// copy instead of the advice to copy the photo again.
QString withCopyOffered(const QByteArray& file, QString reason)
{
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(file);
  const auto copy =
      std::find_if(found.begin(), found.end(), [](const ZoInterruptedSave& s) { return s.ask; });
  if (copy == found.end()) return reason;
  // The advice libtiff's words give a damaged or truncated file (libtiff_words.cpp).
  const QString again = QStringLiteral(": copy the photo again from where it came from");
  if (reason.endsWith(again)) reason.chop(again.size());
  return tr("%1. A copy of its earlier contents is kept in %2: open the photo again and choose "
            "Put Back to put them back")
      .arg(reason, copy->copyPath);
}

int fileRun(ZOApp& app, const QList<QByteArray>& arguments, const ZoRunHooks& hooks)
{
  ZoFileState known;
  ZoFileState offered;
  std::unique_ptr<ZoTiffPhoto> photo;
  QImage mask;
  std::unique_ptr<MyMainWindow> window;
  int status = -1;
  try {
    if (arguments.size() < 3) throw "Error: missing input file argument.";
    // The photo is opened and saved by the name given, as bytes; `path` shows it in messages.
    const QByteArray file = arguments.at(2);
    const QString path = zoPathText(file);
    QString reason;
    const QStringList putBack = settleInterruptedSaves(file, path);
    // The file as it is before it is read: a change by another program from here on is caught
    // before OK overwrites it.
    known = zoFileState(file);
    offered = known;
    photo = ZoTiffPhoto::load(file, &reason);
    if (photo) {
      mask = QImage(photo->image().size(), QImage::Format_Indexed8);
      if (mask.isNull()) reason = QStringLiteral("not enough memory for the mask");
    }
    if (!photo || mask.isNull()) {
      if (!photo) reason = withCopyOffered(file, reason);
      // The one line a refused photo leaves, for whoever started the run.
      std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
                   reason.toLocal8Bit().constData());
      std::fflush(stderr);
      showRefusal(path, reason);
      throw "Error: fail to allocate memory for input file";
    }
    // The photo's own alpha is the map the run starts from, as a host run starts from the
    // layer's mask: a cut made before is kept (255 throughout for a photo without alpha).
    const QImage& picture = photo->image();
    for (int y = 0; y < picture.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      uchar* out = mask.scanLine(y);
      for (int x = 0; x < picture.width(); ++x) out[x] = static_cast<uchar>(qAlpha(in[x]));
    }
    // What saving will change besides the mask, told before the user starts.
    for (const QString& note : photo->notes()) {
      std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
                   note.toLocal8Bit().constData());
    }
    std::fflush(stderr);

    QImage& image = photo->image();
    window = std::make_unique<MyMainWindow>(image.width(), image.height(), image.bits(),
                                            int(image.bytesPerLine()), mask.bits(),
                                            int(mask.bytesPerLine()));
    // OK writes the photo before the window closes: the mask becomes its alpha channel, the
    // picture's colours (recovered or desaturated when asked) its colours. A failed write
    // leaves the photo as it was and the window open.
    ZoTiffPhoto* const edited = photo.get();
    const QImage* const alpha = &mask;
    // The save writes only into the file the user let it overwrite: the one loaded, or the one
    // OK's question showed and the user accepted (`offered`). A name swapped or a file changed
    // after that makes the save fail, and the next OK asks again.
    // A symbolic link put in the photo's place after it was loaded is never followed, not even
    // after the user let OK go on: the save refuses it.
    ZoFileState* const seen = &known;
    ZoFileState* const shown = &offered;
    const bool loadedThroughLink = known.symbolicLink;
    window->resultConflict = [seen, shown, file, path]() {
      *shown = zoFileState(file);
      return changedSinceLoaded(path, *seen, *shown);
    };
    window->resultWriter = [edited, alpha, file, path, seen, shown,
                            loadedThroughLink](QString* failure) {
      ZoFileState state = *shown;
      state.symbolicLink = state.symbolicLink && loadedThroughLink;
      QString why;
      const bool saved = edited->save(*alpha, file, &why, &state);
      // The file as this save left it: its own doing, or what the user accepted.
      *seen = state;
      if (saved) return true;
      *failure = QStringLiteral("%1: %2").arg(path, why);
      return false;
    };
    window->photoFolder = QFileInfo(QFile::decodeName(file)).absolutePath();
    if (!putBack.isEmpty()) {
      // Once the window shows, before anything else the loop runs.
      MyMainWindow* const shown = window.get();
      QTimer::singleShot(0, shown,
                         [shown, path, putBack]() { showPutBack(*shown, path, putBack); });
    }
    if (!photo->notes().isEmpty()) {
      // Once the window shows, before anything else the loop runs.
      MyMainWindow* const shown = window.get();
      QTimer::singleShot(0, shown, [shown, path, notes = photo->notes()]() {
        showNotes(*shown, path, notes);
      });
    }
    runWindow(app, *window, hooks);
    switch (window->exitStatus) {
      case 0:
        traceEnd();
        status = 0;
        break;
      case 1:
        status = -1;
        break;
      default:
        throw "Error: Exception in Pellix 3";
    }
  } catch (const char*) {
    status = -1;
  } catch (...) {
    status = -1;
  }
  app.setMainWindow(nullptr);
  window.reset();
  releaseGlobals();
  return status;
}

}  // namespace

const char* zoCheckHostRecord(const IPCParams2& record, std::uint64_t argbCount,
                              std::uint64_t maskCount)
{
  return ipcCheckRecordSizes(record, argbCount, maskCount);
}

int zoRunMode(ZOApp& app, const ZoRunHooks& hooks)
{
  QList<QByteArray> arguments = app.argumentBytes();
  if (!hooks.arguments.isEmpty()) {
    arguments.clear();
    for (const QString& argument : hooks.arguments) arguments.append(QFile::encodeName(argument));
  }
  if (arguments.size() <= 1) return hostRun(app, hooks);
  return fileRun(app, arguments, hooks);
}
