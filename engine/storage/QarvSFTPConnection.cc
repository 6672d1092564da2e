/*
 * Holds the server description that every SFTP session of a tree is built from, and runs the
 * one-time login on the root. The guard, the login and an attempt counter live behind shared
 * pointers that the configure lambda captures. So each handle a session opens gets the host-key
 * check and the login of the current attempt. connect() steps that counter through the login's
 * attempts on a one-handle pool of its own. It stops at the first result that is not a refused
 * login.
 */
#include "QarvSFTPConnection.h"

#include "QarvErrorConstants.h"
#include "QarvErrorNumber.h"

QarvSFTPConnection::QarvSFTPConnection(const Url& url, std::optional<std::string> user,
                                       std::optional<std::string> password, std::optional<std::string> identityFile)
    : guard_(std::make_shared<QarvSSHHostKeyGuard>(url.host(), url.port())),
      login_(std::make_shared<QarvSSHLogin>(user, password, identityFile)),
      attempt_(std::make_shared<std::size_t>(0)) {
  server_.location = Url::remote(Url::Scheme::Sftp, url.host(), url.port(), "/");
  server_.user = user.value_or("");
  server_.password = password.value_or("");
  auto guard = guard_;
  auto login = login_;
  auto attempt = attempt_;
  // The lambda captures the shared pointers, not this, so copies of server_ held by sessions keep
  // the guard and login alive; a later write to *attempt_ changes which key the next configured
  // handle offers.
  server_.configure = [guard, login, attempt](CURL* handle) {
    guard->apply(handle);
    login->apply(handle, *attempt);
  };
}

CurlSession::Result QarvSFTPConnection::connect(const std::string& path, const CurlSession::Sink& sink) {
  CurlSession::Result result;
  // A handle of its own, closed on return: the library tells the login folder only on a handle whose
  // first connection this is.
  CurlHandlePool firstConnection(1);
  for (std::size_t attempt = 0; attempt < login_->attempts(); ++attempt) {
    *attempt_ = attempt;
    CurlSession session(server_, firstConnection);
    result = session.list(path, sink);
    if (auto refused = guard_->refusal(result.code)) throw *refused;
    const char* entry = nullptr;
    if (result.ok() && curl_easy_getinfo(session.handle(), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
      loginFolder_ = entry;
    // Only a refused login moves on to the next key; success or any other failure ends the loop.
    // That leaves *attempt_ at the key that logged in, for every later session.
    if (!QarvSSHLogin::refused(result.code)) break;
  }
  if (result.code == CURLE_LOGIN_DENIED || result.code == CURLE_COULDNT_CONNECT ||
      result.code == CURLE_COULDNT_RESOLVE_HOST || result.code == CURLE_OPERATION_TIMEDOUT || result.code == CURLE_SSH)
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, result.code,
                                  PlistDict{{"reason", location().toString() + ": " + result.error}});
  return result;
}

