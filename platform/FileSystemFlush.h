#pragma once
// Puts everything written to one file system on disk (syncfs), so that what is written next can
// vouch for it: a completion marker is only ever written after the data it stands for is flushed.
//
// Stateless; any thread. Throws std::system_error naming the path when the folder cannot be
// opened or the file system reports a write error.

#include <string>

class FileSystemFlush {
 public:
  // Flushes the file system that holds the folder `path`.
  static void flush(const std::string& path);
};
