#pragma once
// The exclusions every run makes whatever the script says: items that cannot be copied (another file
// system, or a bind mount, inside the tree), the default names and this system's own files, AppleDouble files
// ("._" names) on servers that store resource forks that way, and in a bootable backup the default paths
// below each volume root and the "home" and "net" items at its top.
//
// Owned by the filter controller. Made on the run thread; matching runs on the comparison thread, which
// alone changes the list of root exclusions. exceptionMatchedBy never throws; checkReadable throws
// QarvCopyObjectException 10300 (POSIX EACCES) for a local item the run's user cannot read.

#include <set>
#include <string>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvSystemFilter : public QarvFilter {
 public:
  // Loads the default lists; `bootableBackup` turns on the volume rules.
  explicit QarvSystemFilter(bool bootableBackup);

  bool exceptionMatchedBy(QarvFSObjectInfo* item) override;
  // An unreadable local item is an error of that item, reported and counted, not a silent exclusion.
  // Readability is the real access of the process's effective user, so access lists count.
  void checkReadable(QarvFSObjectInfo* item) const;
  // In a bootable backup of a volume root, remembers the items at the default paths below it.
  void registerRootDirectory(QarvFSObjectInfo* root);
  // Leaves out "._" names from now on (set by the FTP and SFTP back-ends before the comparison).
  void addFakeRessourceForksException() { excludeAppleDouble = true; }

 private:
  bool cannotBeCopied(QarvFSObjectInfo* item) const;
  bool takeRootExclusion(QarvFSObjectInfo* item);
  static bool isTopLevelHomeOrNet(QarvFSObjectInfo* item);

  std::vector<std::string> excludedNames;
  std::set<std::string> excludedNameSet;
  std::vector<std::string> excludedPaths;
  std::vector<QarvFSObjectRef> rootExclusions;
  bool isBootableBackup;
  bool excludeAppleDouble = false;
};
