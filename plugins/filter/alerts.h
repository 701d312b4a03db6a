// Modal alerts of the filter plug-in.
//
// The host platform's alert box is not available here; this module stands in for it with the
// same contract: a message, an informative text and a row of buttons, shown modally, answering
// the button the user pressed. It writes "<message>: <informative text>" as one line to
// standard error and answers the first button.
#pragma once

namespace zo::filter {

// Shows the alert and answers the index of the chosen button (0 for the first). `buttons`
// holds `count` titles; a null text is shown as empty.
int showAlert(const char* message, const char* informative, const char* const* buttons, int count);

// Makes later alerts answer `index` (clamped to the buttons shown); -1 restores the first
// button. For unit tests only; not reachable from the plug-in's exported entries.
void setAlertAnswerForTesting(int index);

}  // namespace zo::filter
