#include "FileSystemFlush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

void FileSystemFlush::flush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening " + path + " to flush it");
  // syncfs also reports write-back errors the file system met while this folder was open: a
  // failed flush is never taken for a complete one.
  const int result = ::syncfs(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) throw std::system_error(error, std::generic_category(), "flushing the file system of " + path);
}
