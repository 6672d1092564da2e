#pragma once
// Makes the storage object of a script's smart-folder source: a QarvMutableMDObjectInfo for the
// predicate form, a QarvMDObjectInfo for the query-string form, with the conflict option the
// descriptor asks for. Settles as whom the folder searches: an engine running as root for a script
// that belongs to a user searches with that user's access (an unknown user's: "nobody"'s), and a
// folder without scopes searches the home of the one it searches for.
//
// Threads: the run thread. Throws QarvCopyObjectException 2003 when the account to search for (or the
// engine's own, for the home folder) has no entry in the password database.

#include <functional>
#include <optional>
#include <string>

#include "QarvFSObjectInfo.h"

class QarvScript;
class QarvSpotlightSmartFolderFileSystemObject;

class QarvMDSmartFolderSource {
 public:
  // `destinationPath` answers the backup's destination path when the folder is first listed.
  static QarvFSObjectRef create(const QarvSpotlightSmartFolderFileSystemObject& descriptor, const QarvScript& script,
                                std::function<std::optional<std::string>()> destinationPath);
};
