#pragma once
// Makes the root object of a server location by its scheme: SFTP, or FTP and FTPS. Runs and
// restores both go through here, so both refuse the same locations the same way.
//
// Run thread only. Throws QarvCopyObjectException: 10000 for a location of a scheme that is not
// served (its URL, without credentials, in the reason), and what the back-end's own factory
// throws.

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"
#include "QarvNetworkFileSystemObject.h"

class QarvServerTreeFactory {
 public:
  // `preferences` are the script user's (the FTP connection settings come from them).
  static QarvFSObjectRef createRoot(const QarvNetworkFileSystemObject& descriptor, const PlistDict& preferences);
};
