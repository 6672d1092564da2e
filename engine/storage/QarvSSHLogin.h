#pragma once
// How an SFTP connection logs in, as people expect of ssh: with the script's identity file when it
// names one, else with each of the user's ~/.ssh/id_* keys in turn; the ssh-agent of SSH_AUTH_SOCK when
// there is one; and a password only when the script has one. The password goes to libcurl alone
// (CURLOPT_PASSWORD), never into a URL, a log or an argument list.
// libcurl offers one key file per connection, so each key is one login attempt on a fresh connection
// (attempts()); the agent and the password are offered in every attempt.
// Plain value; any thread. Does not throw.

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QarvSSHLogin {
 public:
  QarvSSHLogin(std::optional<std::string> user, std::optional<std::string> password,
               std::optional<std::string> identityFile);

  std::size_t attempts() const { return keyFiles_.empty() ? 1 : keyFiles_.size(); }
  void apply(CURL* handle, std::size_t attempt) const;
  // Whether a transfer failed because the server refused the login (the next attempt may do better).
  static bool refused(CURLcode code) { return code == CURLE_LOGIN_DENIED; }

 private:
  std::string user_;
  std::optional<std::string> password_;
  std::vector<std::string> keyFiles_;
};
