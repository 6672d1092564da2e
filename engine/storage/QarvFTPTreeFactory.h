#pragma once
// Makes the root object of an FTP or FTPS location from its descriptor: the server's address,
// the login and password (handed to the transfer library through its own options only), explicit
// TLS when the script asks for it on ftp://, and the run's connection settings from the script
// user's preferences: "ftp_max_connexions" (the pool's limit, default 1) and "ftp_ca_file" (an
// authority trusted besides the system's). A password sent over plain FTP is warned of once
// per run, in the run's log (QarvRunWarnings).
//
// Run thread only. Throws QarvCopyObjectException: 2000 when the server cannot be reached or its
// folder listed (the library's code and the server's reply kept), 10000 for a scheme it does not
// serve.

#include "PlistValue.h"
#include "QarvFSFTPObjectInfo.h"
#include "QarvNetworkFileSystemObject.h"

class QarvFTPTreeFactory {
 public:
  static QarvFSObjectRef createRoot(const QarvNetworkFileSystemObject& descriptor, const PlistDict& preferences);
};
