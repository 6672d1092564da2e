/*
 * Records a power action by appending its name and a newline to a file, which is created with mode
 * 0644 when missing. Any failure to open or to write everything throws std::system_error naming
 * the path.
 */
#include "QarvFilePower.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

void QarvFilePower::carryOut(Action action) {
  const std::string line = std::string(nameOf(action)) + "\n";
  // O_NOFOLLOW: a link planted at the path never redirects the daemon's write.
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
  ssize_t written = write(fd, line.data(), line.size());
  // errno is saved before close(), which may change it.
  int error = errno;
  close(fd);
  // A short write counts as a failure; when write itself reported no error, EIO is given instead.
  if (written != static_cast<ssize_t>(line.size()))
    throw std::system_error(written < 0 ? error : EIO, std::generic_category(), "cannot append to " + path_);
}
