// run_modes.h - the two ways the application runs once it has started, and how each hands its
// outcome back.
//
// With no argument beyond the program's name the application serves the filter plug-in (a
// host run): it opens the three shared-memory channels the filter has filled (record, mask,
// picture; see ipc_params.h), holds their locks while the user works, and hands the outcome
// back through the record, `status` written last. With more arguments it edits a photo (a file
// run): the TIFF named by the second argument after the program's name (argv[2]; argv[1] and
// anything after argv[2] are not read), opened and saved by that name's bytes (a name that is
// not UTF-8 included), and shown in messages with each byte that is no part of a UTF-8
// character as \xNN (zoPathText). Its own alpha is the map the run starts from (255
// throughout without alpha), as a host run starts from the layer's mask, and its alpha channel
// receives the mask after an OK. OK writes the photo before the window closes, keeping it the
// same file (zoWriteFileSafely); when that fails the photo stays as it was and the window stays
// open with a message naming the file and the cause. When another program changed the photo
// since it was loaded (its inode, size, modification or change time), OK asks first, and the
// save then writes only into the file the user let it overwrite: a name swapped or a file
// changed after the question makes the save fail, writing nothing, and the next OK asks again.
// While another save or program holds the photo's lock, OK waits without holding the event loop:
// a box over the window names the holder as far as it is known and offers Stop Waiting, which
// leaves the photo as it was and the window open (lock_wait_box.h).
// Before the photo is read, what an interrupted save of it left (interrupted_save.h) is settled
// (interrupted_save_questions.h): hidden files a save killed around its swap left go; a copy the
// photo still equals is removed; about any other copy still to be decided a line on standard error
// ("quarnpellix4: <file>: ...") tells what it is and, when there is a screen, a box says what each
// answer does and offers to put it back (keeping what the photo holds in a new copy), to remove it
// (asking a second time where it may hold the photo's only complete contents), to keep it (no
// longer offered) or to leave it for the next open, its default button changing nothing unless the
// photo's bytes prove it cut short and the copy is proved made for this very photo. What was put
// back is told once the window shows, in a notice over it. Copies kept or holding only a write's
// half-written contents are named in a line each, not asked about. Files of a copy's name that no
// save of this photo is proved to have made are named in a line each and left as they are. A photo
// that cannot be read while a copy still to be decided remains is refused with that copy named.
//
// Failures end the run in layers. Host run: when the record's channel cannot be opened or
// locked, error report 2007 and -1; once it is open, a thrown text goes into `message` (cut to
// 257 characters) with status 2, anything else shows report 2007 and hands back "unknown throw
// from GUI"; damaged guard bytes of the picture's channel show report 2005 before or after the
// editing. A failure ending shows its report first, keeps the locks, releases the window, the
// planes, the binding and the trace, then writes `message` and `status`, and closes the record's
// channel last. File run: every failure ends with -1 and leaves the photo untouched; a photo
// that cannot be read or kept (ZoTiffPhoto) leaves one line on standard error,
// "quarnpellix4: <file>: <reason>", shows the reason in a message box when there is a screen,
// and opens no window. What saving a photo that loads will leave out or change (a preview page,
// tiles written in another size) is told on standard error, one line a note in the same form,
// and once the window shows, in one notice over it (when there is a screen) that does not block
// the run.
#ifndef RUN_MODES_H
#define RUN_MODES_H

#include <QStringList>

#include <cstdint>
#include <functional>

class MyMainWindow;
class ZOApp;
struct IPCParams2;

// Ways into a run, for test programs.
struct ZoRunHooks {
  // The program's arguments, the program's name first, each taken as QFile::encodeName's bytes;
  // empty: the application's own (ZOApp::argumentBytes(), after Qt took its options).
  QStringList arguments;
  // Called once the window is shown and prepared, just before the event loop starts.
  std::function<void(MyMainWindow&)> windowShown;
  // Host run: called once the record's sizes were copied from the shared record and checked,
  // before the copy is used (a test plays a peer that changes the shared record here).
  std::function<void()> recordChecked;
};

// Runs the application after start-up, with the binding gZoLib_p and the trace gZoTrace_p in
// place: a host run without arguments, else a file run. Deletes the binding and the trace
// (and nulls them) before it returns. Answers the process's exit status: 0 after a host run
// that handed back an outcome or a file run confirmed and saved, -1 for every failure and for a
// cancelled file run.
int zoRunMode(ZOApp& app, const ZoRunHooks& hooks = ZoRunHooks());

// The check of a host run's record against its channels: null when width and height are
// above 0, argbRowBytes is at least 4 x width, maskRowBytes at least width and each channel
// (`argbCount`, `maskCount` bytes) holds height rows; otherwise the fixed text handed back in
// `message`, naming the first rule broken. Computed in 64 bits.
const char* zoCheckHostRecord(const IPCParams2& record, std::uint64_t argbCount,
                              std::uint64_t maskCount);

#endif
