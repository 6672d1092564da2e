#include "CurlServer.h"

std::string CurlServer::urlFor(const std::string& path) const {
  // The printed form of a URL without user or password is scheme, host, port and encoded path.
  return Url::remote(location.scheme(), location.host(), location.port(), "/").toString() +
         Url::percentEncode(path.empty() || path.front() != '/' ? path : path.substr(1), true);
}

bool CurlServer::isEncrypted() const { return explicitTls || location.scheme() != Url::Scheme::Ftp; }
