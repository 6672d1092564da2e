#include "Url.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

namespace {

// The text being parsed may hold a password, so errors give only the reason.
[[noreturn]] void refuse(const std::string& why) { throw UrlError("URL: " + why); }

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text, const char* part) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) refuse(std::string("bad percent escape in the ") + part);
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

void checkHost(std::string_view host) {
  if (host.empty()) refuse("a server URL needs a host");
  const bool ipv6 = host.find(':') != std::string_view::npos;
  const bool ok = std::all_of(host.begin(), host.end(), [ipv6](unsigned char c) {
    return ipv6 ? std::isxdigit(c) || c == ':' || c == '.' : std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
  if (!ok) refuse("invalid host name");
}

std::uint16_t parsePort(std::string_view text) {
  const bool digits = !text.empty() && text.size() <= 5 &&
                      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digits) refuse("invalid port");
  const int port = std::stoi(std::string(text));
  if (port < 1 || port > 65535) refuse("port out of range");
  return static_cast<std::uint16_t>(port);
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct SchemeName {
  const char* name;
  Url::Scheme scheme;
};
constexpr SchemeName kSchemes[] = {
    {"file", Url::Scheme::File}, {"ftp", Url::Scheme::Ftp}, {"ftps", Url::Scheme::Ftps}, {"sftp", Url::Scheme::Sftp}};

}  // namespace

std::string Url::percentEncode(std::string_view raw, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

const char* Url::schemeName() const {
  for (const auto& s : kSchemes)
    if (s.scheme == scheme_) return s.name;
  return "file";
}

void Url::setPath(std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') refuse("the path must be absolute");
  if (rawPath.find('\0') != std::string_view::npos) refuse("the path holds a NUL byte");
  if (!isFile() && Url::holdsLineBreakOrNul(rawPath)) refuse("a server path must not hold CR or LF");
  std::string normal;
  std::size_t i = 0;
  while (i < rawPath.size()) {
    const std::size_t end = std::min(rawPath.find('/', i), rawPath.size());
    const std::string_view component = rawPath.substr(i, end - i);
    if (component == "." || component == "..") refuse("the path holds a \".\" or \"..\" component");
    if (!component.empty()) {
      normal += '/';
      normal += component;
    }
    i = end + 1;
  }
  path_ = normal.empty() ? "/" : normal;
}

// Reads "[user[:password]@]host[:port]" of a server URL.
void Url::setAuthority(std::string_view authority) {
  std::string_view hostPort = authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t split = userInfo.find(':');
    user_ = percentDecode(userInfo.substr(0, split), "user");
    if (split != std::string_view::npos) password_ = percentDecode(userInfo.substr(split + 1), "password");
    if (Url::holdsLineBreakOrNul(user_) || Url::holdsLineBreakOrNul(password_))
      refuse("the user or password holds CR, LF or NUL");
    hostPort = authority.substr(at + 1);
  }

  std::string_view hostText = hostPort;
  std::optional<std::string_view> portText;
  if (hostPort.starts_with('[')) {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) refuse("unclosed \"[\" in the host");
    hostText = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) refuse("unexpected text after the host");
    if (!after.empty()) portText = after.substr(1);
    if (hostText.find(':') == std::string_view::npos) refuse("brackets hold only IPv6 addresses");
  } else {
    if (std::count(hostPort.begin(), hostPort.end(), ':') > 1) refuse("IPv6 addresses must be in brackets");
    const std::size_t portColon = hostPort.find(':');
    hostText = hostPort.substr(0, portColon);
    if (portColon != std::string_view::npos) portText = hostPort.substr(portColon + 1);
  }
  host_ = lowerCase(hostText);
  checkHost(host_);
  if (portText) port_ = parsePort(*portText);
}

Url Url::parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) refuse("no scheme");
  const std::string scheme = lowerCase(text.substr(0, colon));
  const auto known =
      std::find_if(std::begin(kSchemes), std::end(kSchemes), [&](const SchemeName& s) { return scheme == s.name; });
  if (known == std::end(kSchemes)) {
    // Echo the scheme only when it looks like one, never a piece of user information.
    const bool plausible =
        !scheme.empty() && scheme.size() <= 16 && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    refuse((plausible ? "unsupported scheme \"" + scheme + "\"" : std::string("invalid scheme")) +
           " (file, ftp, ftps and sftp are supported)");
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) refuse("expected \"//\" after the scheme");
  rest.remove_prefix(2);
  if (std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    refuse("control characters must be percent-escaped");
  if (rest.find_first_of("?#") != std::string_view::npos) refuse("queries and fragments are not supported");

  Url url;
  url.scheme_ = known->scheme;
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string rawPath = slash == std::string_view::npos ? "/" : percentDecode(rest.substr(slash), "path");

  if (url.isFile()) {
    if (!authority.empty() && lowerCase(authority) != "localhost") refuse("a file URL names no other host");
    url.setPath(rawPath);
    return url;
  }

  url.setAuthority(authority);
  url.setPath(rawPath);
  return url;
}

Url Url::fromPath(std::string_view absolutePath) {
  Url url;
  url.setPath(absolutePath);
  return url;
}

Url Url::remote(Scheme scheme, std::string_view host, std::uint16_t port, std::string_view path, std::string_view user,
                std::string_view password) {
  if (scheme == Scheme::File) refuse("use fromPath for file URLs");
  Url url;
  url.scheme_ = scheme;
  url.host_ = lowerCase(host);
  checkHost(url.host_);
  url.port_ = port;
  url.user_ = user;
  url.password_ = password;
  if (Url::holdsLineBreakOrNul(url.user_) || Url::holdsLineBreakOrNul(url.password_))
    refuse("the user or password holds CR, LF or NUL");
  url.setPath(path.empty() ? "/" : path);
  return url;
}

Url Url::withPassword(std::string_view password) const {
  if (isFile()) refuse("a file URL carries no password");
  if (Url::holdsLineBreakOrNul(password)) refuse("the password holds CR, LF or NUL");
  Url url = *this;
  url.password_ = password;
  return url;
}

std::string Url::toString() const {
  std::string out = std::string(schemeName()) + "://";
  if (!isFile()) {
    if (!user_.empty()) out += percentEncode(user_, false) + "@";
    out += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if (port_ != 0) out += ":" + std::to_string(port_);
  }
  return out + percentEncode(path_, true);
}

std::string Url::lastComponent() const { return path_.substr(path_.rfind('/') + 1); }

Url Url::parent() const {
  Url url = *this;
  const std::size_t slash = path_.rfind('/');
  url.path_ = slash == 0 ? "/" : path_.substr(0, slash);
  return url;
}

Url Url::appendingComponent(std::string_view name) const {
  if (name.empty() || name == "." || name == "..") refuse("invalid name \"" + percentEncode(name, false) + "\"");
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    refuse("a name must not hold \"/\" or NUL");
  if (!isFile() && Url::holdsLineBreakOrNul(name)) refuse("a server name must not hold CR or LF");
  Url url = *this;
  url.path_ = (path_ == "/" ? "" : path_) + "/" + std::string(name);
  return url;
}

bool Url::operator==(const Url& other) const {
  return scheme_ == other.scheme_ && user_ == other.user_ && host_ == other.host_ && port_ == other.port_ &&
         path_ == other.path_;
}

std::ostream& operator<<(std::ostream& out, const Url& url) { return out << url.toString(); }

bool Url::holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
