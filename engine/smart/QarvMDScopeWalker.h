#pragma once
// Walks the scopes of a smart folder and collects the items a query matches. Folders are opened
// one from the other with openat and symbolic links are never followed, so every path found is free
// of links below its scope (each scope's own path is resolved once). The walk does not enter pseudo
// file systems (proc, sysfs, cgroup and the like), network mounts (NFS, SMB, sshfs...), the excluded
// folder (the backup's destination, known by device and node), nor a folder already walked through
// another scope. A folder inside a scope that cannot be opened is logged and left out.
//
// With an owner account, the walk runs on a thread of its own that takes that account's file-system
// identity (its fsuid, fsgid and groups, with root's powers over files gone), so a run as root finds
// only what the owner may read.
//
// Threads: collect() may run on any thread and returns when the walk is over. Throws
// QarvCopyObjectException 2003 when a scope cannot be opened or the owner's identity cannot be taken.

#include <optional>
#include <string>
#include <vector>

#include "QarvMDEntry.h"
#include "QarvMDQuery.h"
#include "UserAccount.h"

struct QarvMDWalkSettings {
  std::vector<std::string> scopes;        // absolute folder paths
  std::optional<std::string> excluded;    // a folder never entered
  std::optional<UserAccount> accessOwner;  // whose access the results are checked with
};

class QarvMDScopeWalker {
 public:
  struct Found {
    std::string path;
    std::string name;
    QarvMDEntry::Type type = QarvMDEntry::Type::File;
    double modificationDate = 0;  // seconds since 1970; 0 when unknown
  };

  static std::vector<Found> collect(const QarvMDQuery& query, const QarvMDWalkSettings& settings);
};
