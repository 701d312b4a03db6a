// interrupted_save_questions.h - what the file run tells and asks about an interrupted save of
// its photo, before the photo is read.
//
// A save cut short may leave hidden files around its swap and copies of the photo's earlier
// contents (interrupted_save.h finds, weighs, puts back and removes them). Here the file run
// settles them with the user: each thing done or found is told in a line on standard error,
// "quarnpellix4: <file>: ...", and, when there is a screen, a box says what a copy is, what each
// answer does, and asks whether to put it back, to remove it (asking a second time where it may
// hold the photo's only complete contents), to keep it (under a visible name, no longer offered)
// or to leave it for the next open. What was put back or kept is shown once the window shows; a
// photo that cannot be read is refused naming the copy that can put it back. Messages name the photo by `path`, its name in
// words (zoPathText); files are reached by `file`, the name's bytes. The texts are translated in
// the run modes' context ("ZoRunModes"). Boxes block until answered, except the notice over the
// window; without a screen no box shows and the default is to change nothing.
#ifndef INTERRUPTED_SAVE_QUESTIONS_H
#define INTERRUPTED_SAVE_QUESTIONS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class MyMainWindow;

// What settling a photo's interrupted saves did that the window tells, in words.
struct ZoSettledSaves {
  QStringList putBack;  // each copy put back into the photo
  QStringList kept;     // each copy kept for the user, with the visible name it was given
  bool isEmpty() const { return putBack.isEmpty() && kept.isEmpty(); }
};

// Shows a failure at the start in a box: `heading`, then `path` and `reason` (both escaped as
// plain text), when there is a screen to show it on (started from a file manager, standard error
// goes nowhere the user looks). Blocks until the box is closed; without a screen does nothing.
void zoShowFailure(const QString& heading, const QString& path, const QString& reason);

// Settles what saves of the photo `path` that were cut short left behind, before the photo is
// read: the hidden files a save killed around its swap left go, each told; of the copies, newest
// first, one the photo still equals is removed; about any other that is still to be decided the
// user is told and asked (put it back, remove it, keep it or leave it for the next open); a copy
// from before a save that completed since is offered as an earlier version, to remove or keep;
// half-written copies that still prove a put back cut short are named on standard error. A copy
// the user keeps (also one an earlier version of the program kept hidden) gets a visible name
// beside the photo (a keeping stopped part way is finished so, without asking again). Files of a
// similar name that are not proved a save's own and whose removal would lose bytes are left as
// they are and named once: a line told at an earlier open of the photo is not told again (the
// lines told are remembered in the cache folder; where it cannot be used, every line is told). Each
// copy is asked about once; after a copy was put back the others are weighed against the photo
// anew; the copy that keeps what the photo held then is not asked about now. Without a screen the
// copies still to be decided stay. The box's default button changes nothing unless the photo's
// bytes prove it cut short and the copy is proved made for this very photo; it never records a
// decision. A copy that cannot be put back, removed or kept is told why on standard error (a failed
// put back in a box as well). `path` names the photo `file` in messages. Answers what was put back
// and what was kept, in words, for the window.
ZoSettledSaves zoSettleInterruptedSaves(const QByteArray& file, const QString& path);

// Shows what was put back into the photo at `path` before it was read, and the names the copies
// the user kept were given (`settled`, as zoSettleInterruptedSaves answered it), once in a
// notice over `window` when there is a screen (standard error reaches no one when the
// application was started from a file manager). Window-modal, it does not hold the run: it
// returns at once and the notice deletes itself when closed; the first-start guide waits for it.
void zoShowPutBack(MyMainWindow& window, const QString& path, const ZoSettledSaves& settled);

// The reason a photo `file` cannot be read (`reason`), where a proved copy of its earlier
// contents remains: that copy, named, instead of the advice to copy the photo again; where only
// files of a copy's name remain that nothing proves this photo's, those, named and left as they
// are. Answers `reason` unchanged when there is neither.
QString zoWithCopyOffered(const QByteArray& file, QString reason);

#endif
