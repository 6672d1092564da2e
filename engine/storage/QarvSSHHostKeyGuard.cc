/*
 * Wires a host-key check into each libcurl handle of an SFTP connection. The constructor builds
 * the check for host and port, turning any failure into a QarvErrorLocationNotReachable exception.
 * It also copies the server's recorded key lines into an anonymous memory file whose /proc path
 * libcurl can open as a known-hosts file. apply() points a handle at that file and at
 * hostKeyCallback, which accepts a key only when the check's verdict is Trusted. Otherwise the
 * callback stores a description under the mutex, and refusal() turns it into the exception for a
 * transfer that ended in CURLE_PEER_FAILED_VERIFICATION.
 */
#include "QarvSSHHostKeyGuard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

#include "QarvErrorConstants.h"
#include "QarvErrorNumber.h"

namespace {

QarvSSHHostKeyCheck checkFor(const std::string& host, std::uint16_t port) {
  try {
    return QarvSSHHostKeyCheck::forCurrentUser(host, port);
  } catch (const std::exception& e) {
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, std::nullopt, 0,
                                  PlistDict{{"reason", std::string("cannot check the server's host key: ") + e.what()}});
  }
}

}  // namespace

QarvSSHHostKeyGuard::QarvSSHHostKeyGuard(const std::string& host, std::uint16_t port) : check_(checkFor(host, port)) {
  const std::string lines = check_.recordedLines();
  // With no recorded lines no memory file is made, recordedPath_ stays empty so apply() sets no
  // known-hosts option, and recordedFd_ stays -1 so the destructor closes nothing.
  if (lines.empty()) return;
  recordedFd_ = memfd_create("known_hosts", MFD_CLOEXEC);
  // A short write counts as a failure as well, since libcurl would otherwise read only part of the
  // recorded keys.
  if (recordedFd_ < 0 || write(recordedFd_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvNSPOSIXErrorDomain, errno,
                                  PlistDict{{"reason", "cannot hold the server's recorded host keys"}});
  recordedPath_ = "/proc/self/fd/" + std::to_string(recordedFd_);
}

QarvSSHHostKeyGuard::~QarvSSHHostKeyGuard() {
  if (recordedFd_ >= 0) close(recordedFd_);
}

void QarvSSHHostKeyGuard::apply(CURL* handle) {
  // The recorded keys only steer which key type the server is asked for; the callback decides.
  if (!recordedPath_.empty()) curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, recordedPath_.c_str());
  curl_easy_setopt(handle, CURLOPT_SSH_HOSTKEYFUNCTION, &QarvSSHHostKeyGuard::hostKeyCallback);
  curl_easy_setopt(handle, CURLOPT_SSH_HOSTKEYDATA, this);
}

int QarvSSHHostKeyGuard::hostKeyCallback(void* self, int, const char* key, std::size_t length) {
  auto* guard = static_cast<QarvSSHHostKeyGuard*>(self);
  const std::optional<QarvSSHHostKey> shown = QarvSSHHostKey::fromBlob(std::string_view(key, length));
  const QarvSSHHostKeyCheck::Verdict verdict =
      shown ? guard->check_.verdict(*shown) : QarvSSHHostKeyCheck::Verdict::Unknown;
  // Only this verdict returns a match; an unreadable blob gets the Unknown verdict and is refused
  // like any other key.
  if (verdict == QarvSSHHostKeyCheck::Verdict::Trusted) return CURLKHMATCH_OK;
  std::lock_guard lock(guard->mutex_);
  guard->lastRefusal_ = shown ? guard->check_.describe(verdict, *shown) : "the server's host key cannot be read";
  return CURLKHMATCH_MISMATCH;
}

std::optional<QarvCopyObjectException> QarvSSHHostKeyGuard::refusal(CURLcode code) const {
  std::lock_guard lock(mutex_);
  if (code != CURLE_PEER_FAILED_VERIFICATION || !lastRefusal_) return std::nullopt;
  return QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, code,
                                 PlistDict{{"reason", *lastRefusal_}});
}
