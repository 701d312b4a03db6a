// run_modes.cpp - the host run, the file run and their failure endings.
#include "run_modes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "file_io.h"
#include "file_replace.h"
#include "interrupted_save_questions.h"
#include "ipc_params.h"
#include "lock_wait_box.h"
#include "my_main_window.h"
#include "photo_loading.h"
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

void showRefusal(const QString& path, const QString& reason)
{
  zoShowFailure(tr("Cannot Open the Photo"), path, reason);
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
  for (const QString& note : notes)
    items += QStringLiteral("<li>%1</li>").arg(note.toHtmlEscaped());
  box->setText(
      tr("<h3>When the Photo Is Saved</h3><p>%1:</p><ul>%2</ul>").arg(path.toHtmlEscaped(), items));
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
}

// Why the photo at `path`, found as `now`, is no longer the one the run loaded (`loaded`), or an
// empty text.
QString changedSinceLoaded(const QString& path, const ZoFileState& loaded, const ZoFileState& now)
{
  if (now == loaded) return QString();
  if (!now.exists) return tr("%1 has been removed or renamed since it was opened.").arg(path);
  if (now.symbolicLink && !loaded.symbolicLink)
    return tr("%1 has been replaced by a symbolic link since it was opened.").arg(path);
  if (now.inode != loaded.inode || now.device != loaded.device ||
      now.symbolicLink != loaded.symbolicLink)
    return tr("%1 has been replaced by another file since it was opened.").arg(path);
  return tr("%1 has been changed by another program since it was opened.").arg(path);
}

// The SHA-256 digest of what the regular file at `file` holds now, read whole once (opened
// without waiting, so that a FIFO put there is not waited on); empty when it cannot be read.
QByteArray digestNow(const QByteArray& file)
{
  const file_io::Descriptor fd(
      ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  QByteArray digest;
  qint64 size = 0;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !file_io::digestOfFile(fd.get(), &digest, &size))
    return QByteArray();
  return digest;
}

// Why the photo at `file` (named `path`) is no longer the one `loaded` describes, by its state;
// `now` receives what it is now. An empty text when it is the same: its bytes are then taken to
// be those loaded (`now` carries their digest), which the save checks once it holds the photo's
// lock (the one read of the photo an OK makes). Where the state tells a change, the bytes are
// read too: what the user lets OK write over is then known by its bytes, and the save writes
// over those bytes only.
QString conflictWith(const QByteArray& file, const QString& path, const ZoFileState& loaded,
                     ZoFileState* now)
{
  *now = zoFileState(file);
  const QString changed = changedSinceLoaded(path, loaded, *now);
  if (loaded.digest.isEmpty()) return changed;
  if (changed.isEmpty()) {
    now->digest = loaded.digest;
  } else if (now->exists) {
    now->digest = digestNow(file);
  }
  return changed;
}

// After a save of the photo at `file` that failed writing nothing: what the photo is now, with
// its digest, when only its bytes changed since `tried` (the state the save was given) - the
// same size and times, a FAT card written in place, caught by the save under the lock;
// otherwise nothing.
std::optional<ZoFileState> changedBytesOnly(const QByteArray& file, const ZoFileState& tried)
{
  if (tried.digest.isEmpty()) return std::nullopt;
  ZoFileState now = zoFileState(file);
  if (now != tried) return std::nullopt;
  now.digest = digestNow(file);
  if (now.digest.isEmpty() || now.digest == tried.digest) return std::nullopt;
  return now;
}

int fileRun(ZOApp& app, const QList<QByteArray>& arguments, const ZoRunHooks& hooks)
{
  ZoFileState known;
  ZoFileState offered;
  std::unique_ptr<ZoTiffPhoto> photo;
  std::unique_ptr<ZoTiffLoading> loading;
  QImage mask;
  // Destroyed first: it is built on the picture the photo (or a refused load) holds.
  std::unique_ptr<MyMainWindow> window;
  int status = -1;
  try {
    if (arguments.size() < 3) throw "Error: missing input file argument.";
    // The photo is opened and saved by the name given, as bytes; `path` shows it in messages.
    const QByteArray file = arguments.at(2);
    const QString path = zoPathText(file);
    QString reason;
    const ZoSettledSaves putBack = zoSettleInterruptedSaves(file, path);
    // The file as it is before it is read: a change by another program from here on is caught
    // before OK overwrites it.
    known = zoFileState(file);
    // The window is built on the picture while the rest of the load goes on (the pages behind
    // the photo proved previews, the check that it saves, its digest), and shown only once the
    // photo is loaded.
    loading = ZoTiffPhoto::startLoad(file, &reason);
    if (loading) {
      const QImage& picture = loading->image();
      mask = QImage(picture.size(), QImage::Format_Indexed8);
      if (!mask.isNull()) {
        // The photo's own alpha is the map the run starts from, as a host run starts from the
        // layer's mask: a cut made before is kept (255 throughout for a photo without alpha).
        for (int y = 0; y < picture.height(); ++y) {
          const QRgb* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
          uchar* out = mask.scanLine(y);
          for (int x = 0; x < picture.width(); ++x) out[x] = static_cast<uchar>(qAlpha(in[x]));
        }
        window = std::make_unique<MyMainWindow>(picture.width(), picture.height(),
                                                loading->pixels(), int(picture.bytesPerLine()),
                                                mask.bits(), int(mask.bytesPerLine()));
      }
      photo = loading->finish(&reason);
      if (photo && mask.isNull()) reason = QStringLiteral("not enough memory for the mask");
    }
    if (photo) known.digest = photo->loadedDigest();
    offered = known;
    if (!photo || mask.isNull()) {
      // Never shown; gone before the picture it was built on.
      window.reset();
      loading.reset();
      if (!photo) reason = zoWithCopyOffered(file, reason);
      // The one line a refused photo leaves, for whoever started the run.
      std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
                   reason.toLocal8Bit().constData());
      std::fflush(stderr);
      showRefusal(path, reason);
      throw "Error: fail to allocate memory for input file";
    }
    loading.reset();
    // What saving will change besides the mask, told before the user starts.
    for (const QString& note : photo->notes()) {
      std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
                   note.toLocal8Bit().constData());
    }
    std::fflush(stderr);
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
      return conflictWith(file, path, *seen, shown);
    };
    // While another save or program holds the photo's lock, a box over the window says who
    // and offers to stop waiting; the window stays live meanwhile.
    MyMainWindow* const owner = window.get();
    window->resultWriter = [edited, alpha, file, path, seen, shown, loadedThroughLink,
                            owner](QString* failure) {
      ZoFileState state = *shown;
      state.symbolicLink = state.symbolicLink && loadedThroughLink;
      QString why;
      ZoLockWaitBox wait(owner, tr("photo"), path,
                         tr("OK saves the photo once that is done. Stop Waiting leaves the photo "
                            "as it is and the window open."));
      bool saved = edited->save(*alpha, file, &why, &state, &wait);
      // A change only the photo's bytes tell is found by the save itself (which then wrote
      // nothing): OK asks about it as about any change, and saves over it when told to.
      const bool refusedAsChanged =
          why.startsWith(QStringLiteral("the file has been changed by another program"));
      if (!saved && refusedAsChanged) {
        if (const std::optional<ZoFileState> now = changedBytesOnly(file, state)) {
          const QString conflict =
              tr("%1 has been changed by another program since it was opened.").arg(path);
          if (!owner->askToSaveOverChanges(conflict)) {
            failure->clear();
            return false;
          }
          *shown = *now;
          state = *now;
          state.symbolicLink = state.symbolicLink && loadedThroughLink;
          why.clear();
          saved = edited->save(*alpha, file, &why, &state, &wait);
        }
      }
      // The file as this save left it, its bytes included: its own doing, or what the user
      // accepted.
      *seen = state;
      if (saved && !why.isEmpty()) {
        // Saved, with something left behind that the user should hear of now, not only at
        // the next open.
        std::fprintf(stderr, "quarnpellix4: %s: saved; %s\n", path.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        std::fflush(stderr);
        if (QGuiApplication::primaryScreen()) {
          QMessageBox box;
          box.setIcon(QMessageBox::Warning);
          box.setWindowTitle(tr("The Photo Is Saved"));
          box.setText(tr("<h3>The Photo Is Saved</h3><p>%1: %2</p>")
                          .arg(path.toHtmlEscaped(), why.toHtmlEscaped()));
          box.setStandardButtons(QMessageBox::Ok);
          box.exec();
        }
      }
      if (saved) return true;
      *failure = QStringLiteral("%1: %2").arg(path, why);
      return false;
    };
    window->photoFolder = QFileInfo(QFile::decodeName(file)).absolutePath();
    if (!putBack.isEmpty()) {
      // Once the window shows, before anything else the loop runs.
      MyMainWindow* const shown = window.get();
      QTimer::singleShot(0, shown,
                         [shown, path, putBack]() { zoShowPutBack(*shown, path, putBack); });
    }
    if (!photo->notes().isEmpty()) {
      // Once the window shows, before anything else the loop runs.
      MyMainWindow* const shown = window.get();
      QTimer::singleShot(
          0, shown, [shown, path, notes = photo->notes()]() { showNotes(*shown, path, notes); });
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
