/*
 * Picks the back-end for a server location. A descriptor with an unserved URL is refused before
 * any connection, with QarvErrorOperationFailed and its display description. An sftp scheme goes
 * to QarvFSSFTPObjectInfo, and every other scheme goes to the FTP factory with the user's
 * preferences.
 */
#include "QarvServerTreeFactory.h"

#include "QarvCopyObjectException.h"
#include "QarvErrorConstants.h"
#include "QarvFSSFTPObjectInfo.h"
#include "QarvFTPTreeFactory.h"

QarvFSObjectRef QarvServerTreeFactory::createRoot(const QarvNetworkFileSystemObject& descriptor,
                                                  const PlistDict& preferences) {
  if (descriptor.unservedURL())
    throw QarvCopyObjectException(
        QarvErrorOperationFailed, std::nullopt, 0,
        PlistDict{{"reason", *descriptor.unservedURL() +
                                 ": locations of this kind are not served; use a local folder or an ftp://, ftps:// "
                                 "or sftp:// server"},
                  {"itemData", PlistDict{{"description", descriptor.displayDescription()}}}});
  if (descriptor.serverURL().scheme() == Url::Scheme::Sftp) return QarvFSSFTPObjectInfo::create(descriptor);
  return QarvFTPTreeFactory::createRoot(descriptor, preferences);
}
