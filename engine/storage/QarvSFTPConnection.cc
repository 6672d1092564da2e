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
  server_.configure = [guard, login, attempt](CURL* handle) {
    guard->apply(handle);
    login->apply(handle, *attempt);
    // Exact modification times come with every stat, for downloads and for learning the server's clock.
    curl_easy_setopt(handle, CURLOPT_FILETIME, 1L);
  };
}

CurlSession::Result QarvSFTPConnection::connect(const std::string& path, const CurlSession::Sink& sink) {
  CurlSession::Result result;
  for (std::size_t attempt = 0; attempt < login_->attempts(); ++attempt) {
    *attempt_ = attempt;
    CurlSession session(server_);
    result = session.list(path, sink);
    if (auto refused = guard_->refusal(result.code)) throw *refused;
    if (!QarvSSHLogin::refused(result.code)) break;
  }
  if (result.code == CURLE_LOGIN_DENIED || result.code == CURLE_COULDNT_CONNECT ||
      result.code == CURLE_COULDNT_RESOLVE_HOST || result.code == CURLE_OPERATION_TIMEDOUT || result.code == CURLE_SSH)
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, result.code,
                                  PlistDict{{"reason", location().toString() + ": " + result.error}});
  return result;
}
