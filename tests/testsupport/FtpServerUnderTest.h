#pragma once
// Test-only: a real FTP server on a free 127.0.0.1 port serving a private folder to one user
// with a password: the Python test server (tests/servers/ftp_server.py, run by Debian's
// /usr/bin/python3) or vsftpd with implicit TLS. Every command the Python server receives is
// logged (the password masked) so tests can read what was sent.
//
// Owns the server process (killed when the object goes) and its folder. Threads: the test's.
// Throws std::runtime_error when the server does not start within ten seconds.

#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

class FtpServerUnderTest {
 public:
  struct Options {
    bool mlsd = true;
    bool mfmt = true;
    bool explicitTls = false;  // the Python server requiring AUTH TLS on ftp://
    bool vsftpdImplicitTls = false;  // vsftpd on ftps:// (no MFMT, no MLSD)
    bool proftpd = false;            // proftpd unpacked by tools/install-deps, with SITE SYMLINK
    int dropAfterBytes = -1;   // drop the data connection of the first matching upload once
    std::string dropFileSuffix;
  };

  static constexpr const char* kUser = "backup";
  static constexpr const char* kPassword = "s3cr:et p@ss";

  explicit FtpServerUnderTest(const Options& options);
  FtpServerUnderTest() : FtpServerUnderTest(Options{}) {}

  int port() const { return port_; }
  // The folder served as the user's root.
  std::string root() const { return dir_.file("root"); }
  // Where tools/install-deps unpacks proftpd's server.
  static constexpr const char* kProftpdFolder = "/usr/local/lib/stovane-test/proftpd";
  static bool proftpdAvailable();

  // "ftp://127.0.0.1:PORT" (or ftps://) followed by `path`, without user or password.
  std::string url(const std::string& path = "/") const;
  // The commands received so far (Python server only).
  std::string commandLog() const;
  // The most control connections the server had open at once so far (Python server only).
  int mostSessionsAtOnce() const;
  // The test authority's certificate file (TLS servers).
  std::string caFile() const { return dir_.file("ca.pem"); }
  // Kills the server at once, as a crash would.
  void kill();
  // Starts the killed Python server again, on the same port with the same options.
  void restart();

 private:
  void makeCertificates();
  void startPython(const Options& options);
  void startVsftpd();
  void startProftpd();
  void waitUntilAccepting(const std::string& what);

  TestTempDir dir_;
  Options options_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
  bool implicitTls_ = false;
};
