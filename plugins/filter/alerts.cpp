#include "alerts.h"

#include <algorithm>
#include <string>

#include <unistd.h>

namespace zo::filter {

namespace {
int answerForTesting = -1;
}

int showAlert(const char* message, const char* informative, const char* const* buttons, int count)
{
  (void)buttons;
  std::string line = message ? message : "";
  line += ": ";
  line += informative ? informative : "";
  line += '\n';
  // One write, so that the line is not interleaved with other output.
  const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
  if (answerForTesting < 0 || count <= 0) return 0;
  return std::min(answerForTesting, count - 1);
}

void setAlertAnswerForTesting(int index)
{
  answerForTesting = index;
}

}  // namespace zo::filter
