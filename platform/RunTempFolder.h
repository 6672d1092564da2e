#pragma once
// The private temporary folder of one run: a fresh name made with mkdtemp under the paths' temp
// folder (never a fixed shared name), mode 0700, owned by the run's user. Owns the folder and
// removes it with everything in it when the object goes or remove() is called.
//
// Removal works through descriptors (openat/unlinkat, never following a symbolic link), so a
// root process clearing a folder its user could change cannot be led to delete elsewhere.
//
// Threads: one owner thread. The constructor throws std::system_error naming the folder;
// remove() throws std::system_error naming the item that could not be removed; the destructor
// never throws.

#include <sys/types.h>

#include <string>

#include "Paths.h"

class RunTempFolder {
 public:
  // Makes the folder as this process's user.
  explicit RunTempFolder(const Paths& paths);
  // Makes the folder and gives it to `owner`/`group` (root preparing a run for a user).
  RunTempFolder(const Paths& paths, uid_t owner, gid_t group);
  ~RunTempFolder();
  RunTempFolder(const RunTempFolder&) = delete;
  RunTempFolder& operator=(const RunTempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void remove();

 private:
  std::string path_;
};
