#pragma once
// Mounts a network share that the administrator declared in the file-system table, by running
// mount(8) from an argument list at the share's own mount point; credentials stay in the entry's
// own file and never reach a command line. Used by the agents (alert 30016, as the user) and by the
// engine's mount helper (as root).
//
// Only a declared network share that is not mounted now is mounted. A user other than root gets
// only entries that allow users ("user", "users"), from /etc/fstab, with no options of ours: the
// set-user-ID mount(8) judges the same again. Root's mounts add nosuid,nodev and may come from
// another table (STOVANE_FSTAB).
//
// Stateless apart from the table path; any thread. Nothing throws beyond std::bad_alloc: failures
// come back as the outcome's problem.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "FileSystemTable.h"

class QarvShareMounter {
 public:
  struct Outcome {
    std::string mountPoint;  // the share's mount point, when there is a share for the path
    std::string problem;     // empty once the share is mounted
    bool mounted() const { return problem.empty(); }
  };

  static constexpr std::chrono::seconds kMountTimeout{60};

  explicit QarvShareMounter(std::string tablePath = FileSystemTable::path()) : tablePath_(std::move(tablePath)) {}

  // The declared network share holding `path` when it is not mounted now; none when `path` lies
  // on no declared share, or on one that is mounted, or when the table cannot be read.
  std::optional<FileSystemTableEntry> unmountedShareHolding(const std::string& path) const;

  // Mounts the share holding `path` for the calling process's user.
  Outcome mountShareHolding(const std::string& path) const;

 private:
  Outcome mount(const FileSystemTableEntry& share) const;

  std::string tablePath_;
};
