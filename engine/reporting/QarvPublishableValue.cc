#include "QarvPublishableValue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "PlistCodec.h"

namespace {

// Length of the valid UTF-8 sequence starting at text[at], or 0 when it is not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  std::uint32_t point;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
  if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF))) return 0;
  if (point >= 0xD800 && point <= 0xDFFF) return 0;
  return length;
}

bool isPlainControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

}  // namespace

PlistValue QarvPublishableValue::make(const PlistValue& value) {
  switch (value.type()) {
    case PlistValue::Type::String:
      return printable(withoutURLPassword(value.string()));
    case PlistValue::Type::Array: {
      PlistArray copy;
      copy.reserve(value.array().size());
      for (const PlistValue& element : value.array()) copy.push_back(make(element));
      return copy;
    }
    case PlistValue::Type::Dict:
      return make(value.dict());
    default:
      return value;
  }
}

PlistDict QarvPublishableValue::make(const PlistDict& dict) {
  PlistDict copy;
  for (const auto& [key, element] : dict) {
    if (isSecretKey(key)) continue;
    copy.insert_or_assign(printable(key), make(element));
  }
  return copy;
}

PlistDict QarvPublishableValue::makeEncodable(const PlistDict& dict) {
  PlistDict copy;
  for (auto& [key, element] : make(dict)) {
    try {
      PlistCodec::encode(PlistDict{{key, element}}, PlistFormat::Binary);
      copy.insert_or_assign(key, std::move(element));
    } catch (const PlistError&) {
      // Left out: the rest of the dictionary still reaches the interface.
    }
  }
  return copy;
}

bool QarvPublishableValue::isSecretKey(const std::string& key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "credentials" || lower.find("password") != std::string::npos ||
         lower.find("passwd") != std::string::npos;
}

std::string QarvPublishableValue::withoutURLPassword(const std::string& text) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", from)) {
    const std::size_t authority = scheme + 3;
    const std::size_t end = std::min(text.find_first_of("/ \t\r\n", authority), text.size());
    const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    std::size_t next = authority;
    if (at != std::string::npos && at >= authority && at < end) {
      const std::size_t colon = text.find(':', authority);
      if (colon != std::string::npos && colon < at) {
        result.append(text, from, colon - from);
        next = at;
        from = at;
        continue;
      }
    }
    result.append(text, from, next - from);
    from = next;
  }
  result.append(text, from, std::string::npos);
  return result;
}

std::string QarvPublishableValue::printable(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 0 || (length == 1 && isPlainControl(byte))) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      result += escaped;
      ++at;
    } else {
      result.append(text, at, length);
      at += length;
    }
  }
  return result;
}
