// copy_state.h - what a file holds compared with a copy an interrupted save left of it, and who
// kept that copy: told of each copy found (interrupted_save.h), and what the proof of a copy
// (proved_copies.h) finds.
#ifndef COPY_STATE_H
#define COPY_STATE_H

// What the file holds compared with the copy.
enum class ZoCopyState {
  kUnchanged,   // the file holds exactly the copy's contents: the save had not written it
  kCompleted,   // the file holds exactly the contents that save wrote (per the copy's mark)
  kIncomplete,  // the file holds, byte for byte, what that write leaves when it is cut
                // short part way (proved against its new contents, newContentsFile)
  kChanged,     // the file holds neither, and not provably a write cut short: it may be one,
                // or another program has changed the file since
};

// Who kept the copy: a save writing the file, or putting a copy back (the copy is then what
// the file held until that copy was put back into it).
enum class ZoCopyOrigin {
  kSave,         // the file's contents from before a save
  kPutBack,      // what the file held when a copy was put back into it
  kHalfWritten,  // the same, where that was only a write of its own cut short: not asked
                 // about, kept only while it proves a put back cut short
  kUserKept,     // a copy the user chose to keep, found hidden where an earlier version
                 // of the program left it: not asked about
  kEarlier,      // a copy of the file's contents from before a save that has completed
                 // since: no interrupted save, an earlier version the user may remove or
                 // keep; never put back
};

#endif
