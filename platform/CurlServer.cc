#include "CurlServer.h"

std::string CurlServer::urlFor(const std::string& path) const {
  std::string relative = path.empty() || path.front() != '/' ? path : path.substr(1);
  // FTP commands take the path whole (the session never changes folder), and a LIST argument
  // starting with "-" would be read as options: such a path is named from the login folder.
  if (location.scheme() != Url::Scheme::Sftp && !relative.empty() && relative.front() == '-')
    relative = "./" + relative;
  // The printed form of a URL without user or password is scheme, host, port and encoded path.
  return Url::remote(location.scheme(), location.host(), location.port(), "/").toString() +
         Url::percentEncode(relative, true);
}

bool CurlServer::isEncrypted() const { return explicitTls || location.scheme() != Url::Scheme::Ftp; }
