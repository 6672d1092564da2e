#pragma once
// Descriptor of a folder on an FTP, FTPS or SFTP server ("sftp://ann@host:2222/backups").
// Stored as { "$class": "QarvNetworkFileSystemObject", "url", "login", "shouldConnectAsGuest",
// "credentials": { "sealedPassword" } (see QarvStoredSecret), "useExplicitTLS" }: the last asks an
// ftp:// server to encrypt the dialogue (AUTH TLS) and refuses it when it cannot; ftps:// is always
// encrypted. "identityFile" names the private key an sftp:// login uses instead of the user's ~/.ssh
// keys. The stored URL never carries the password: one given inside a URL moves to the credentials,
// and the URL's user becomes the login when none is set. (Shares the system mounts, such
// as SMB or NFS, are named by their local mount point with QarvLocalFileSystemObject.)
// A stored URL of another scheme the transfer library speaks (http, https, their "httpcurl" forms and the
// like) still loads, kept without credentials as unservedURL(), so that the run refuses that location with
// error 10000 when it chooses its storage rather than failing the whole script file.
// Throws UrlError / QarvScriptFormatError for anything else but a valid ftp, ftps or sftp URL.

#include <memory>
#include <optional>
#include <string>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvStoredSecret.h"
#include "Url.h"

class QarvNetworkFileSystemObject : public QarvFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvNetworkFileSystemObject";

  explicit QarvNetworkFileSystemObject(const Url& url);
  explicit QarvNetworkFileSystemObject(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string url() const override { return unservedURL_ ? *unservedURL_ : url_.toString(); }
  // A server needs no mounting: it is reached through its URL whenever asked.
  std::optional<std::string> currentURL() const override { return url(); }
  std::string name() const override;
  std::string displayDescription() const override;
  std::string identityKey() const override { return url(); }
  bool hasCredentials() const override { return password_.isSet(); }
  std::vector<QarvStoredSecret*> storedSecrets() override { return {&password_}; }

  // The server location, without password.
  const Url& serverURL() const { return url_; }
  // The stored URL of a scheme this system does not serve (serverURL() is then meaningless), or nothing.
  const std::optional<std::string>& unservedURL() const { return unservedURL_; }
  const std::optional<std::string>& login() const { return login_; }
  void setLogin(std::optional<std::string> login) { login_ = std::move(login); }
  // The login password in clear text, where this process holds it.
  const std::optional<std::string>& password() const { return password_.clear(); }
  void setPassword(std::optional<std::string> password) { password_.set(std::move(password)); }
  bool shouldConnectAsGuest() const { return shouldConnectAsGuest_; }
  void setShouldConnectAsGuest(bool guest) { shouldConnectAsGuest_ = guest; }
  bool useExplicitTLS() const { return useExplicitTLS_; }
  void setUseExplicitTLS(bool tls) { useExplicitTLS_ = tls; }
  const std::optional<std::string>& identityFile() const { return identityFile_; }
  void setIdentityFile(std::optional<std::string> path) { identityFile_ = std::move(path); }

 private:
  void writeKnownKeys(PlistDict& dict) const override;
  // Keeps the URL without its password, taking user and password as login and password.
  void takeURL(const Url& url);

  Url url_ = Url::fromPath("/");
  std::optional<std::string> unservedURL_;
  std::optional<std::string> login_;
  QarvStoredSecret password_;
  bool shouldConnectAsGuest_ = false;
  bool useExplicitTLS_ = false;
  std::optional<std::string> identityFile_;
};
