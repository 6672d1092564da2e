#pragma once
// A location: a local file (file:) or an item on an FTP, FTPS or SFTP server.
// Holds the scheme, user, password, host, port and the path as raw bytes (percent escapes decoded).
// The path is absolute, without "." or ".." components, without repeated or trailing "/" (except the
// root "/"), and never holds NUL; a remote URL's path, user and password never hold CR or LF either,
// so none of them can smuggle a second command into an FTP dialogue.
//
// The password is never part of the printed form (toString, operator<<); the transfer code reads it
// through password(). Equality ignores the password: two URLs naming the same item are equal.
// Plain value; safe to copy between threads. Construction and navigation throw UrlError on bad input.

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

class UrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Url {
 public:
  enum class Scheme { File, Ftp, Ftps, Sftp };

  // Parses "file:///path", "file://localhost/path" or "scheme://[user[:password]@]host[:port][/path]"
  // for ftp, ftps and sftp (scheme case-insensitive; host lower-cased; IPv6 hosts in brackets).
  // Refuses other schemes, queries and fragments, bad escapes, control characters and bad ports.
  static Url parse(std::string_view text);
  // A file URL for an absolute POSIX path of raw bytes.
  static Url fromPath(std::string_view absolutePath);
  // A server URL from its parts; port 0 means the scheme's default.
  // Every byte but the unreserved characters (and "/" when kept) written as %XX.
  static std::string percentEncode(std::string_view raw, bool keepSlash);
  // True when `text` holds CR, LF or NUL, which no server path, name or credential may hold: a
  // server reads its commands up to the line end.
  static bool holdsLineBreakOrNul(std::string_view text);
  static Url remote(Scheme scheme, std::string_view host, std::uint16_t port, std::string_view path,
                    std::string_view user = {}, std::string_view password = {});

  Scheme scheme() const { return scheme_; }
  const char* schemeName() const;
  bool isFile() const { return scheme_ == Scheme::File; }
  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }  // 0: the scheme's default
  const std::string& path() const { return path_; }
  bool hasPassword() const { return !password_.empty(); }
  // The secret, for handing to the transfer library only; never log or print it.
  const std::string& password() const { return password_; }
  // The same location with these credentials attached.
  Url withPassword(std::string_view password) const;

  // Printed form with percent escapes and without the password, e.g. "sftp://ann@host:2222/a%20b".
  std::string toString() const;

  // The last path component ("" for the root).
  std::string lastComponent() const;
  // The containing folder; the root is its own parent.
  Url parent() const;
  // The child named name; refuses "", ".", "..", and names holding "/" or NUL (or CR/LF on a server).
  Url appendingComponent(std::string_view name) const;

  bool operator==(const Url& other) const;

 private:
  Url() = default;
  void setPath(std::string_view rawPath);
  void setAuthority(std::string_view authority);

  Scheme scheme_ = Scheme::File;
  std::string user_;
  std::string password_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_ = "/";
};

// Writes toString(), so test failures and logs never show the password.
std::ostream& operator<<(std::ostream& out, const Url& url);
