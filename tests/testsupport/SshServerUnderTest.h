#pragma once
// A real OpenSSH server for a test, on a free 127.0.0.1 port: its own config, an ed25519 host key, one
// authorised ed25519 user key for root (the user tests run as), password logins allowed (only to show
// that a password is sent and never leaks: no test account has a known password), SFTP only, and an SFTP
// start folder ("home") of its own rather than "/". LogLevel VERBOSE, so every authentication attempt is
// in its log. Stopped (SIGTERM, then SIGKILL) when the object goes.
// Also starts an ssh-agent holding a key, for tests of agent logins.
// Root only (sshd needs its privilege-separation folder, made here when missing); usable() says so.
// Construction throws std::runtime_error when the server does not come up.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

class SshServerUnderTest {
 public:
  static bool usable();

  SshServerUnderTest();
  ~SshServerUnderTest();
  SshServerUnderTest(const SshServerUnderTest&) = delete;
  SshServerUnderTest& operator=(const SshServerUnderTest&) = delete;

  std::uint16_t port() const { return port_; }
  // "sftp://root@127.0.0.1:PORT" and then `path` (absolute, already escaped).
  std::string url(const std::string& path = "/") const;
  // The folder SFTP clients start in, where "/~/" leads.
  const std::string& home() const { return home_; }
  // A private folder for the test's own files beside the server's.
  std::string scratch(const std::string& name) const;

  // The user key's private file (no passphrase) and public line.
  const std::string& userKeyFile() const { return userKey_; }
  // "[127.0.0.1]:PORT ssh-ed25519 BASE64": the known-hosts line of the server's key.
  std::string knownHostsLine() const;
  // "SHA256:..." of the server's key, as ssh-keygen -l gives it.
  std::string hostKeyFingerprint() const;
  // Puts a new host key in place and restarts the server on the same port (a "changed key").
  void replaceHostKey();
  // Kills the server and every session it serves at once, as a crash would.
  void kill();
  // Starts the killed server again on the same port with the same keys.
  void restart();

  std::string logText() const;
  // Log lines about authentication: attempts, acceptances and failures.
  std::vector<std::string> authenticationLines() const;

  // Starts an ssh-agent holding a new key authorised for root, and returns its socket (SSH_AUTH_SOCK).
  std::string startAgent();

 private:
  void start();
  void stop();
  std::string keygen(const std::string& name);

  TestTempDir dir_;
  std::uint16_t port_ = 0;
  std::string home_, userKey_, hostKey_, config_, log_;
  std::optional<ChildProcess> server_, agent_;
};
