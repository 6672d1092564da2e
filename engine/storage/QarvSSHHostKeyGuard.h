#pragma once
// Makes an SFTP connection check the server's host key before anything else is said: the key must be
// one recorded for the server in the user's ~/.ssh/known_hosts or in this system's known-hosts file
// (QarvSSHHostKeyCheck). Any other key stops the connection before authentication, so no password or
// key signature ever goes to a server that is not the one the user trusted.
// apply() also hands libcurl the recorded keys of this server (from a memory file), so that the server
// is asked for a key of a type we know.
// Owns the check and the memory file; handles given to apply() must not outlive it. apply() on the thread
// that owns the handle; the key callback may run on any transfer thread (the last refusal is locked).
// The constructor throws QarvCopyObjectException 2000 when a known-hosts file cannot be read.

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "QarvCopyObjectException.h"
#include "QarvSSHHostKeyCheck.h"

class QarvSSHHostKeyGuard {
 public:
  QarvSSHHostKeyGuard(const std::string& host, std::uint16_t port);
  ~QarvSSHHostKeyGuard();
  QarvSSHHostKeyGuard(const QarvSSHHostKeyGuard&) = delete;
  QarvSSHHostKeyGuard& operator=(const QarvSSHHostKeyGuard&) = delete;

  void apply(CURL* handle);
  // After a transfer failed with `code`: the fatal error 2000 naming the server's key and its SHA256
  // fingerprint when the failure was a refused host key, else none.
  std::optional<QarvCopyObjectException> refusal(CURLcode code) const;

 private:
  static int hostKeyCallback(void* self, int keyType, const char* key, std::size_t length);

  QarvSSHHostKeyCheck check_;
  int recordedFd_ = -1;
  std::string recordedPath_;
  mutable std::mutex mutex_;
  std::optional<std::string> lastRefusal_;
};
