// zo_progress_receiver.h - what the engine binding and the document need of the window that
// shows compute progress.
#ifndef ZO_PROGRESS_RECEIVER_H
#define ZO_PROGRESS_RECEIVER_H

// Receives the progress of a running engine call (done out of total). The main window
// implements it; a null receiver gets no calls.
class ZoProgressReceiver {
 public:
  virtual ~ZoProgressReceiver() = default;
  virtual void doProgressProc(long done, long total) = 0;
};

#endif
