/*
 * Arms the clock's alarm by writing whole Unix seconds to its sysfs attribute, clearing it first
 * by writing "0". Each value goes out in a single write to a file that is opened without following
 * links, and a failure throws with the text and the path.
 */
#include "QarvRtcWakeUp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

QarvRtcWakeUp::QarvRtcWakeUp(std::string alarmFile) : alarmFile_(std::move(alarmFile)) {}

void QarvRtcWakeUp::set(PlistDate date) {
  // If clearing fails, the exception stops set() before the new date is written.
  cancel();
  // ceil rounds a fractional date up, e.g. 1798761599.2 is written as "1798761600".
  writeAlarm(std::to_string(static_cast<long long>(std::ceil(date.toUnix()))));
}

void QarvRtcWakeUp::cancel() { writeAlarm("0"); }

void QarvRtcWakeUp::writeAlarm(const std::string& text) {
  // A sysfs attribute takes its value in one write; O_NOFOLLOW keeps a planted link from
  // redirecting the write.
  int fd = open(alarmFile_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + alarmFile_);
  ssize_t written = write(fd, text.data(), text.size());
  // errno is saved before close(), which may change it.
  int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size()))
    throw std::system_error(written < 0 ? error : EIO, std::generic_category(),
                            "cannot write \"" + text + "\" to " + alarmFile_);
}
