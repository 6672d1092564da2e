#pragma once
// How to reach one FTP, FTPS or SFTP server: where it is, who logs in, how the connection is
// secured and how long it may take. Every exchange with the server (CurlSession) applies these
// settings to the handle it borrows, so credentials only ever reach the transfer library through
// its user-name and password options: never in a URL, an argument list, the environment or a log.
//
// Plain value shared read-only between the objects of one tree; any thread. Never throws.

#include <curl/curl.h>

#include <functional>
#include <string>

#include "Url.h"

struct CurlServer {
  Url location = Url::fromPath("/");  // scheme, host and port of the server; its path and password unused
  std::string user;                   // empty: anonymous FTP, or the local user's name for SFTP
  std::string password;               // the secret; empty when none
  // ftp:// with the control and data connections upgraded to TLS (refused if the server cannot);
  // ftps:// always speaks TLS from the first byte.
  bool explicitTls = false;
  // A file of authorities trusted besides the system's; peers and host names are always verified.
  std::string extraCaFile;
  long connectTimeoutSeconds = 30;
  // A transfer that moves no byte for this long, or a command unanswered for this long, fails.
  long stallTimeoutSeconds = 60;
  // Options of the scheme's own (SSH keys, known hosts), applied after the common ones.
  std::function<void(CURL*)> configure;

  // "ftp://host:port" followed by the percent-encoded raw `path` (which starts with "/"); on FTP
  // a path whose first name starts with "-" is given as "./" + path, never as options.
  std::string urlFor(const std::string& path) const;
  // Whether the dialogue is encrypted (FTPS either way, or SFTP).
  bool isEncrypted() const;
};
