#include "QarvSSHLogin.h"

#include <unistd.h>

#include <cstdlib>

#include "QarvSSHLocations.h"
#include "UserAccount.h"

QarvSSHLogin::QarvSSHLogin(std::optional<std::string> user, std::optional<std::string> password,
                           std::optional<std::string> identityFile)
    : password_(std::move(password)) {
  // Like ssh, a login without a name uses the local account's.
  if (user && !user->empty()) {
    user_ = *user;
  } else if (auto account = UserAccount::findByUid(geteuid())) {
    user_ = account->name;
  }
  if (identityFile && !identityFile->empty()) {
    keyFiles_.push_back(*identityFile);
  } else {
    try {
      keyFiles_ = QarvSSHLocations::defaultIdentityFiles();
    } catch (const std::exception&) {
      // No home folder: the agent and the password remain.
    }
  }
}

void QarvSSHLogin::apply(CURL* handle, std::size_t attempt) const {
  long types = 0;
  if (attempt < keyFiles_.size()) {
    types |= CURLSSH_AUTH_PUBLICKEY;
    curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, keyFiles_[attempt].c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, nullptr);
  }
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  if (agent && *agent) types |= CURLSSH_AUTH_AGENT;
  if (password_) types |= CURLSSH_AUTH_PASSWORD;
  // With nothing to offer, still ask: the server's refusal is the error the user should see.
  curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, types ? types : long{CURLSSH_AUTH_NONE});
  curl_easy_setopt(handle, CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, password_ ? password_->c_str() : nullptr);
}
