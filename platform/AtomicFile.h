#pragma once
// Writes a file all or nothing: a temporary sibling, fsync, rename over the target, fsync of the folder.
// Throws std::system_error naming the path when any step fails; the old file is then left as it was.

#include <string>
#include <string_view>
#include <sys/types.h>

class AtomicFile {
 public:
  static void write(const std::string& path, std::string_view contents, mode_t mode = 0600);
  // Reads a whole file; throws std::system_error naming the path. Refuses folders and files over maxBytes.
  static std::string read(const std::string& path, std::size_t maxBytes);
};
