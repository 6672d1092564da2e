/*
 * Writes the wake-up date to a file as rounded-up Unix seconds followed by the same moment in UTC,
 * and cancel() removes the file.
 */
#include "QarvFileWakeUp.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

#include "AtomicFile.h"

void QarvFileWakeUp::set(PlistDate date) {
  // A fractional date is rounded up, e.g. 1798761599.2 gives 1798761600, the same value the rtc
  // back-end writes.
  const auto seconds = static_cast<std::time_t>(std::ceil(date.toUnix()));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  AtomicFile::write(path_, std::to_string(seconds) + " " + text + "\n", 0644);
}

void QarvFileWakeUp::cancel() {
  // A file that is already gone is not an error, so a cancel with nothing armed succeeds.
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "cannot remove " + path_);
}
