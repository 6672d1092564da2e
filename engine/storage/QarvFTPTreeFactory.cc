/*
 * Builds the root of an FTP or FTPS tree. It checks the scheme, sets the shared connection pool's
 * limit, and fills in the server's address and credentials. It then makes the root, and relabels a
 * failure to reach it as a location error naming the descriptor.
 */
#include "QarvFTPTreeFactory.h"

#include <algorithm>

#include "CurlHandlePool.h"
#include "QarvErrorConstants.h"
#include "QarvRunWarnings.h"

QarvFSObjectRef QarvFTPTreeFactory::createRoot(const QarvNetworkFileSystemObject& descriptor,
                                               const PlistDict& preferences) {
  const Url& url = descriptor.serverURL();
  if (url.scheme() != Url::Scheme::Ftp && url.scheme() != Url::Scheme::Ftps)
    throw QarvCopyObjectException(QarvErrorOperationFailed, std::nullopt, 0,
                                  PlistDict{{"reason", "this kind of location cannot be reached yet"}});
  const PlistValue settings(preferences);
  // A missing, zero or negative limit becomes 1, so the pool always allows one connection.
  CurlHandlePool::shared().setLimit(
      static_cast<std::size_t>(std::max<std::int64_t>(1, settings.get("ftp_max_connexions", 1).integerOr(1))));

  CurlServer server;
  server.location = url;
  // A guest login leaves user and password empty; otherwise the descriptor's login wins over the
  // URL's user.
  if (!descriptor.shouldConnectAsGuest()) {
    server.user = descriptor.login().value_or(url.user());
    server.password = descriptor.password().value_or("");
  }
  server.explicitTls = url.scheme() == Url::Scheme::Ftp && descriptor.useExplicitTLS();
  server.extraCaFile = settings.get("ftp_ca_file", "").stringOr("");
  if (!server.password.empty() && !server.isEncrypted())
    QarvRunWarnings::shared().add("The password for " + url.toString() +
                                  " was sent unencrypted over plain FTP, where others on the network can read it; "
                                  "use an ftps:// location or ask for TLS with stovane new --ftp-tls");

  try {
    return QarvFSFTPObjectInfo::createRoot(std::make_shared<QarvFTPConnection>(std::move(server)), url.path());
  } catch (const QarvCopyObjectException& e) {
    PlistDict info = e.getInfoDict().value_or(PlistDict{});
    info["itemData"] = PlistDict{{"description", descriptor.displayDescription()}};
    // Keeps the library's domain and code and the existing info, adding the descriptor's
    // description.
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, e.getErrorDomain(), e.getOSErrorCode(), info);
  }
}
