#pragma once
// Writes a file all or nothing: a hidden temporary sibling (created exclusively in the same folder), all
// bytes written, fsync, rename over the target, fsync of the folder. The file gets exactly the mode
// given, whatever the umask. Stateless; callable from any thread.
// Throws std::system_error naming the path when any step fails; the old file is then left as it was
// and the temporary removed.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

class AtomicFile {
 public:
  static void write(const std::string& path, std::string_view contents, mode_t mode = 0600);
  // Reads a whole file; throws std::system_error naming the path. Refuses folders and other
  // non-regular files (EISDIR, EINVAL) and files over maxBytes (EFBIG).
  static std::string read(const std::string& path, std::size_t maxBytes);
};
