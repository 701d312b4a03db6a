// interrupted_save_questions.cpp - what the file run tells and asks about an interrupted save
// before the photo is read.
#include "interrupted_save_questions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "file_io.h"
#include "interrupted_save.h"
#include "lock_wait_box.h"
#include "my_main_window.h"
#include "own_folder.h"
#include "settled_copies.h"
#include "sha256.h"

namespace {

// The texts are the file run's: translated in the run modes' context, as run_modes.cpp's are.
QString tr(const char* text)
{
  return QCoreApplication::translate("ZoRunModes", text);
}

void tellOnStandardError(const QString& path, const QString& line)
{
  std::fprintf(stderr, "quarnpellix4: %s: %s\n", path.toLocal8Bit().constData(),
               line.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The record of what was told about photos' leftovers, in the cache folder: one line a thing
// told, the first 16 bytes of the SHA-256 digest of the photo's path and the line, in hex; the
// newest kToldKept lines are kept.
constexpr char kToldRecord[] = "told";
constexpr int kToldKept = 4096;

// The lines of `lines` about the photo `file` that no open has told before, recorded now as
// told: a file left as it is (nothing proves it a save's, and its removal would lose bytes that
// are nowhere else) is named once, not at every open. Where the cache folder cannot be used,
// every line is told.
QStringList notToldBefore(const QByteArray& file, const QStringList& lines)
{
  if (lines.isEmpty()) return lines;
  const QByteArray cache = own_folder::cachePath();
  QString whyNot;
  const file_io::Descriptor folder =
      cache.isEmpty() ? file_io::Descriptor() : own_folder::open(cache, true, &whyNot);
  if (!folder.valid()) return lines;
  QList<QByteArray> told;
  {
    const file_io::Descriptor record(
        ::openat(folder.get(), kToldRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    QByteArray bytes;
    if (record.valid() && ::fstat(record.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size < (qint64(kToldKept) + 16) * 33 && file_io::readWhole(record.get(), &bytes))
      told = bytes.split('\n');
  }
  QStringList fresh;
  for (const QString& line : lines) {
    const QByteArray key = zotiff::sha256(QByteArray(file + '\0' + line.toUtf8()).constData(),
                                          size_t(file.size() + 1 + line.toUtf8().size()))
                               .left(16)
                               .toHex();
    if (told.contains(key)) continue;
    fresh.append(line);
    told.append(key);
  }
  if (fresh.isEmpty()) return fresh;
  told.removeAll(QByteArray());
  while (told.size() > kToldKept) told.removeFirst();
  // Written whole under a name of its own, then put in place: a stopped write leaves the
  // record as it was.
  file_io::TemporaryFile temp(folder.get(), kToldRecord);
  if (temp.create() == 0 && file_io::fill(temp.fd(), told.join('\n') + '\n') &&
      temp.nameHidden() == 0 &&
      ::renameat(folder.get(), temp.name().constData(), folder.get(), kToldRecord) == 0)
    temp.forget();
  return fresh;
}

// What the user does with a copy an interrupted save left.
enum class CopyChoice { kLeave, kPutBack, kRemove, kKeep };

using State = ZoInterruptedSave::State;
using Origin = ZoInterruptedSave::Origin;

// Whether the box about `save` asks whether to remove a copy of contents the photo holds whole
// (else whether to put the copy back).
bool offersRemoval(const ZoInterruptedSave& save)
{
  return save.origin == Origin::kEarlier ||
         ((save.state == State::kCompleted || save.state == State::kUnchanged) &&
          save.putBackCutShort.isEmpty());
}

// What the copy `save` is and what the photo holds, in words, naming the copy.
QString copyText(const ZoInterruptedSave& save)
{
  const bool putBack = save.origin == Origin::kPutBack;
  QString text;
  if (save.origin == Origin::kEarlier) {
    text = tr("A copy of this photo's contents from before an earlier save is kept in %1. The "
              "photo has been saved completely since: the copy is no longer needed to repair "
              "it, it is only an earlier version of the photo.");
  } else if (!save.putBackCutShort.isEmpty()) {
    text =
        tr("Putting the copy %1 back into this photo was interrupted while the photo was being "
           "written, so the photo is incomplete. That copy still holds all the contents that "
           "were being put back.");
  } else {
    switch (save.state) {
      case State::kUnchanged:
        text = tr("A copy of contents that this photo holds exactly, left by an interrupted "
                  "save, is kept in %1.");
        break;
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
  if (save.placeOnly)
    text += tr(" Nothing on the disk proves that the copy was made for this very photo: it was "
               "made for a photo of this name in this place, but the photo's file system keeps no "
               "record of when a file was made, and what the photo holds does not show it either. "
               "It may be the copy of another photo that was here before (the same name on "
               "another card); which cannot be told.");
  else if (!save.identityProven && save.origin == Origin::kEarlier)
    text += tr(" The photo's file system keeps no record of when a file was made; the copy was "
               "made for a photo of this name in this place, and what the photo holds is what "
               "the save that completed since wrote.");
  else if (!save.identityProven && save.state == State::kUnchanged)
    text += tr(" Nothing on the disk proves that the copy was made for this very photo: it may "
               "be another file's with the same contents (the same photo on another card or "
               "under another name), which may still need it, so it is not removed unasked.");
  else if (!save.identityProven)
    text +=
        tr(" Nothing on the disk proves that the copy was made for this very photo (its file "
           "system keeps no record of when a file was made, or the photo was copied, moved to "
           "another disk or its card mounted again since); what the photo holds shows that it "
           "is what that save left.");
  return text;
}

// What each button of the box about `save` does, in words. The copy is named once, by the
// text above them.
QString buttonsText(const ZoInterruptedSave& save)
{
  if (offersRemoval(save)) {
    QString text = tr("Remove the Copy deletes that copy. Keep It gives it a name of its own "
                      "beside the photo, where you see it; it is not offered again. Decide "
                      "Later changes nothing, and you are asked again when the photo is next "
                      "opened.");
    if (save.origin == Origin::kPutBack)
      text = tr("Put It Back writes those contents into the photo again; what the photo holds "
                "now is then kept in a new copy, offered when the photo is next opened. ") +
             text;
    return text;
  }
  // What the photo holds now is only a write cut short, or possibly another program's work.
  const bool halfWritten = save.state == State::kIncomplete;
  return tr("Put Back writes the contents of that copy into the photo and removes the copy; %1 "
            "Keep the Photo, Remove the Copy leaves the photo as it is and deletes the copy. "
            "Decide Later changes nothing: the photo and the copy stay, and you are asked again "
            "when the photo is next opened.")
      .arg(halfWritten ? tr("what the photo holds now, only what the interrupted write left, is "
                            "not kept.")
                       : tr("what the photo holds now is kept in a new copy, offered when the "
                            "photo is next opened so that it can be put back in turn."));
}

// Whether the box's default button may write the photo: only for a photo provably cut short by
// a write of its own (its bytes prove that copy's, wherever the photo has moved).
bool writesByDefault(const ZoInterruptedSave& save)
{
  return save.state == State::kIncomplete &&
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
  const QString heading = save.origin == Origin::kEarlier
                              ? tr("An Earlier Copy of the Photo Remains")
                              : tr("The Last Save Was Interrupted");
  box.setText(QStringLiteral("<h3>%1</h3><p>%2</p><p>%3</p><p>%4</p><p>%5</p>")
                  .arg(heading, path.toHtmlEscaped(), text.toHtmlEscaped(), question,
                       buttonsText(save).toHtmlEscaped()));
  if (removal) {
    // Yes removes the copy; where it holds what a put back replaced, it can go back in. Neither
    // the default button nor closing the box decides anything.
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::Ignore | QMessageBox::No;
    if (putBack) buttons |= QMessageBox::Discard;
    box.setStandardButtons(buttons);
    box.button(QMessageBox::Yes)->setText(tr("Remove the Copy"));
    if (putBack) box.button(QMessageBox::Discard)->setText(tr("Put It Back"));
    box.button(QMessageBox::Ignore)->setText(tr("Keep It"));
    box.button(QMessageBox::No)->setText(tr("Decide Later"));
    box.setDefaultButton(QMessageBox::No);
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
  // Another save or program holding the photo's lock is waited for in a box of its own that
  // names it and offers to stop waiting; no window shows yet.
  ZoLockWaitBox wait(nullptr, tr("photo"), path,
                     tr("The copy is put back once that is done. Stop Waiting leaves the photo "
                        "and the copy as they are."));
  if (!zoRestoreInterruptedSave(file, save, &why, &done, &wait)) {
    tellOnStandardError(path, tr("the photo could not be put back: %1").arg(why));
    zoShowFailure(tr("Cannot Put the Photo Back"), path, why);
    return QString();
  }
  QString text =
      done.keptHalfWritten && done.keptPath.isEmpty()
          ? tr("the contents kept in %1 were put back; what the photo held until then was only "
               "what an interrupted write had left, and is not kept.")
                .arg(save.copyPath)
      : done.keptPath.isEmpty()
          ? tr("the photo already held the contents kept in %1.").arg(save.copyPath)
      : done.keptHalfWritten
          ? tr("the contents kept in %1 were put back; what the photo held until then, only "
               "what an interrupted write had left, is kept in %2 until the photo is next "
               "opened or saved.")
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
                "interrupted write had left; it is not offered, and goes once the photo holds "
                "the contents being put back.")
          .arg(save.copyPath);
    default:
      return QString();
  }
}

}  // namespace

void zoShowFailure(const QString& heading, const QString& path, const QString& reason)
{
  if (!QGuiApplication::primaryScreen()) return;
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(QStringLiteral("<h3>%1</h3><p>%2</p><p>%3</p>")
                  .arg(heading, path.toHtmlEscaped(), reason.toHtmlEscaped()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

ZoSettledSaves zoSettleInterruptedSaves(const QByteArray& file, const QString& path)
{
  for (const QString& line : notToldBefore(file, zoSettleLeftoverFiles(file)))
    tellOnStandardError(path, line);
  QList<std::uint64_t> settled;
  QStringList keptNow;
  ZoSettledSaves told;
  QStringList& putBack = told.putBack;
  // Keeps `save` under a visible name beside the photo, telling where.
  auto keep = [&](const ZoInterruptedSave& save) {
    QString why;
    QString visibleAs;
    if (!zoKeepInterruptedSave(file, save, &why, &visibleAs)) {
      tellOnStandardError(path, why);
      return;
    }
    const QString line = tr("the copy of its earlier contents is kept as %1, a file of its own; "
                            "it is not offered again.")
                             .arg(visibleAs);
    tellOnStandardError(path, line);
    told.kept.append(line);
  };
  bool first = true;
  for (;;) {
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found =
        zoFindInterruptedSaves(file, first ? &leftAlone : nullptr);
    for (const QString& line : notToldBefore(file, leftAlone)) tellOnStandardError(path, line);
    if (first) {
      for (const ZoInterruptedSave& save : found) {
        // A copy kept hidden, as an earlier version of the program kept them, gets its name.
        if (save.origin == Origin::kUserKept) keep(save);
        const QString line = save.ask ? QString() : notAskedText(save);
        if (!line.isEmpty()) tellOnStandardError(path, line);
      }
    }
    first = false;
    const auto next = std::find_if(found.begin(), found.end(), [&](const ZoInterruptedSave& s) {
      const bool due = s.ask || (s.state == State::kUnchanged && s.origin != Origin::kUserKept);
      return due && !settled.contains(s.copyInode) && !keptNow.contains(s.copyPath);
    });
    if (next == found.end()) return told;
    const ZoInterruptedSave save = *next;
    settled.append(save.copyInode);
    QString why;
    // Equal bytes prove nothing of whose copy it is: only one made for this very photo goes
    // unasked.
    if (save.state == State::kUnchanged && save.identityProven) {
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
        keep(save);
        break;
      case CopyChoice::kLeave:
        tellOnStandardError(path, tr("the copy %1 stays; it is offered again when the photo is "
                                     "next opened.")
                                      .arg(save.copyPath));
        break;
    }
  }
}

void zoShowPutBack(MyMainWindow& window, const QString& path, const ZoSettledSaves& settled)
{
  if (!QGuiApplication::primaryScreen()) return;
  auto* box = new QMessageBox(&window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Information);
  const QString heading = settled.putBack.isEmpty() ? tr("A Copy of the Photo Was Kept")
                                                    : tr("The Photo Was Put Back");
  box->setWindowTitle(heading);
  QString items;
  for (const QString& line : settled.putBack + settled.kept)
    items += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
  box->setText(QStringLiteral("<h3>%1</h3><p>%2:</p>%3").arg(heading, path.toHtmlEscaped(), items));
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
}

QString zoWithCopyOffered(const QByteArray& file, QString reason)
{
  QStringList leftAlone;
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(file, &leftAlone);
  // An earlier version is no interrupted save: Put Back is not offered for it.
  const auto copy = std::find_if(found.begin(), found.end(), [](const ZoInterruptedSave& s) {
    return s.ask && s.origin != Origin::kEarlier;
  });
  if (copy == found.end() && leftAlone.isEmpty()) return reason;
  // The advice libtiff's words give a damaged or truncated file (libtiff_words.cpp).
  const QString again = QStringLiteral(": copy the photo again from where it came from");
  if (reason.endsWith(again)) reason.chop(again.size());
  if (copy == found.end()) {
    // A file that may hold its earlier contents, which nothing proves this photo's: named, so
    // that the user looks at it before giving the photo up.
    return tr("%1. A file that may hold its earlier contents was found, but nothing proves it a "
              "copy of this photo, so it is not put back: %2")
        .arg(reason, leftAlone.join(QLatin1Char(' ')));
  }
  return tr("%1. A copy of its earlier contents is kept in %2: open the photo again and choose "
            "Put Back to put them back")
      .arg(reason, copy->copyPath);
}
