#pragma once
// An FTP server for a test, started on a free 127.0.0.1 port with a private root folder, one user
// and a random password (tests/testsupport/ftp_test_server.py under Debian's /usr/bin/python3).
// It can answer MLSD or only LIST, require explicit TLS with a certificate signed by a test
// certificate authority made for it (its file is caFile(); the server's name is 127.0.0.1 and
// "localhost"), and drop the connection of the first upload after some bytes. Every command it
// received is in log(), the password masked.
//
// Owns the server process and its folder; both go with the object. Threads: the test's.
// The constructor throws std::runtime_error when the server cannot be made or does not start.

#include <cstdint>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

class FtpTestServer {
 public:
  struct Options {
    bool mlsd = true;                // false: MLSD and MLST are unknown commands, FEAT omits them
    bool explicitTls = false;        // AUTH TLS required on control and data connections
    long dropFirstUploadAfter = -1;  // >= 0: the first upload's connection is cut after these bytes
                                     // (plain FTP only)
  };

  explicit FtpTestServer(Options options);
  FtpTestServer() : FtpTestServer(Options{}) {}
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The folder the server shows as "/".
  std::string root() const { return dir_.file("root"); }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "ftp://127.0.0.1:PORT" followed by `path` (which should start with "/").
  std::string url(const std::string& path = "/") const;
  // The test certificate authority's certificate (PEM); empty without TLS.
  std::string caFile() const { return options_.explicitTls ? dir_.file("ca.pem") : std::string(); }
  // A netrc file holding the login, for clients that read one.
  std::string netrcFile() const { return dir_.file("netrc"); }
  // Everything the server logged so far.
  std::string log() const;

 private:
  void makeCertificates();

  Options options_;
  TestTempDir dir_;
  std::string user_ = "tester";
  std::string password_;
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> server_;
};
