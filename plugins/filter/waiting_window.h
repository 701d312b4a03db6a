// The waiting window of a run with the desktop application.
//
// The platform's window, timer and nested modal loop are not available here; this module stands
// in for them with the same behaviour and shows no window: showWindow runs a modal wait on the
// calling thread (the host's), calling the timer action every 0.1 s until an action stops it.
// The window offers no way out of its own: the application ending or writing its status is the
// only one.
#pragma once

class DissolveController {
 public:
  // The controller made last (by initializeCocoaDissolve); null before.
  static DissolveController* dissolveController();

  // Runs the wait and answers 0 once it has been stopped.
  int showWindow();

  // Timer action: stops the wait when the record's status is no longer pending or the child has
  // ended (or cannot be waited for).
  void checkAliveOnTimerExpery();

 private:
  bool timerRunning = false;
  bool modalRunning = false;
};

// Makes a new controller for this run.
void initializeCocoaDissolve();
// Shows the window of the controller made last and returns when its wait is over.
void orderWindowFrontDissolve();
