/*
 * Holds one file-wide controller, replaced by each initializeCocoaDissolve;
 * orderWindowFrontDissolve blocks the caller in showWindow, which sleeps in 0.1 s ticks and calls
 * checkAliveOnTimerExpery until that clears both flags.
 */
#include "waiting_window.h"

#include <cerrno>
#include <memory>

#include <time.h>

#include "ipc_params.h"
#include "pellix_filter.h"
#include "zo_process.h"

namespace {

std::unique_ptr<DissolveController> gDissolveController;

constexpr long kTickNanoseconds = 100L * 1000 * 1000;  // 0.1 s

void sleepOneTick()
{
  timespec left{0, kTickNanoseconds};
  // nanosleep writes the time still left back into `left`, so an interrupting signal resumes the
  // same tick instead of cutting it short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

DissolveController* DissolveController::dissolveController()
{
  return gDissolveController.get();
}

int DissolveController::showWindow()
{
  timerRunning = true;
  modalRunning = true;
  while (modalRunning) {
    sleepOneTick();
    if (timerRunning) checkAliveOnTimerExpery();
  }
  return 0;
}

void DissolveController::checkAliveOnTimerExpery()
{
  // With no record the status counts as pending; with no process the wait ends at the next tick.
  const bool pending = !gIPCParams || ipcReadStatus(*gIPCParams) == kIpcStatusPending;
  if (pending && gIPCProc && !gIPCProc->hasEnded()) return;
  timerRunning = false;
  modalRunning = false;
}

void initializeCocoaDissolve()
{
  gDissolveController = std::make_unique<DissolveController>();
}

void orderWindowFrontDissolve()
{
  if (DissolveController* controller = DissolveController::dissolveController()) {
    controller->showWindow();
  }
}
