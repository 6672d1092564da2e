#include "QarvErrorInfoFormatter.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "Url.h"

namespace {

// For schemes the URL type does not know (e.g. "cdrom://"): the text with any password removed.
std::string withoutPassword(std::string_view url) {
  std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  authority += 3;
  std::size_t end = url.find('/', authority);
  std::string_view host = url.substr(authority, end == std::string_view::npos ? url.npos : end - authority);
  std::size_t at = host.rfind('@');
  std::size_t colon = at == std::string_view::npos ? at : host.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority + colon)) + std::string(url.substr(authority + at));
}

std::string localDate(PlistDate date) {
  std::time_t seconds = static_cast<std::time_t>(date.toUnix());
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::to_string(seconds);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local);
  return text.data();
}

}  // namespace

std::optional<std::string> QarvErrorInfoFormatter::format(const PlistValue& value, QarvErrorDetailKind kind) {
  switch (kind) {
    case QarvErrorDetailKind::Text:
      if (value.isString() && !value.string().empty()) return value.string();
      return std::nullopt;
    case QarvErrorDetailKind::URL:
      if (value.isString() && !value.string().empty()) return displayableURL(value.string());
      return std::nullopt;
    case QarvErrorDetailKind::Count:
    case QarvErrorDetailKind::Percent:
    case QarvErrorDetailKind::Bytes: {
      if (!value.isInteger() || value.integer() == 0) return std::nullopt;
      std::int64_t number = value.integer();
      if (kind == QarvErrorDetailKind::Percent) return std::to_string(number) + "%";
      if (kind == QarvErrorDetailKind::Bytes && number > 0) return byteCount(static_cast<std::uint64_t>(number));
      return std::to_string(number);
    }
    case QarvErrorDetailKind::Date:
      if (value.isDate()) return localDate(value.date());
      return std::nullopt;
  }
  return std::nullopt;
}

std::string QarvErrorInfoFormatter::displayableURL(std::string_view url) {
  try {
    Url parsed = Url::parse(url);
    return parsed.isFile() ? parsed.path() : parsed.toString();
  } catch (const UrlError&) {
    return withoutPassword(url);
  }
}

std::string QarvErrorInfoFormatter::byteCount(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr std::array<const char*, 6> kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
  double size = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (size >= 999.95 && unit + 1 < kUnits.size()) {
    size /= 1000;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", size, kUnits[unit]);
  return text.data();
}
