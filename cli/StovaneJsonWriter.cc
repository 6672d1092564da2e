/*
 * Turns a property-list value into one line of JSON by recursing through arrays and dictionaries.
 * Strings are checked byte by byte against the UTF-8 rules and escaped, with bad bytes replaced.
 * Reals, data and dates each get their own writer. The whole result is built into one string, so a
 * caller gets either a complete line or an exception.
 */
#include "StovaneJsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "QarvBase64.h"

namespace {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF are refused).
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  // Checks the lead byte first. The narrowed range for the second byte refuses overlong forms
  // after E0 and F0, surrogates after ED, and values past U+10FFFF after F4. For example, ED A0
  // fails because A0 is above 9F. C0, C1 and F5 to FF are never valid leads.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid rather than reading past it.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string StovaneJsonWriter::toJson(const PlistValue& value) {
  std::string out;
  write(value, out);
  return out;
}

void StovaneJsonWriter::write(const PlistValue& value, std::string& out) {
  switch (value.type()) {
    case PlistValue::Type::Boolean: out += value.boolean() ? "true" : "false"; break;
    case PlistValue::Type::Integer: out += std::to_string(value.integer()); break;
    case PlistValue::Type::Real: writeReal(value.real(), out); break;
    case PlistValue::Type::String: writeString(value.string(), out); break;
    case PlistValue::Type::Data: writeBase64(value.data(), out); break;
    case PlistValue::Type::Date: writeDate(value.date(), out); break;
    case PlistValue::Type::Array: {
      out += '[';
      const char* separator = "";
      for (const PlistValue& element : value.array()) {
        out += separator;
        write(element, out);
        separator = ",";
      }
      out += ']';
      break;
    }
    case PlistValue::Type::Dict: {
      out += '{';
      const char* separator = "";
      // Keys come out in the dictionary's own iteration order; the test expects "a" before "b"
      // even when they were given the other way round.
      for (const auto& [key, element] : value.dict()) {
        out += separator;
        writeString(key, out);
        out += ':';
        write(element, out);
        separator = ",";
      }
      out += '}';
      break;
    }
  }
}

void StovaneJsonWriter::writeString(const std::string& text, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8SequenceLength(text, i);
    // Only one byte is replaced and skipped, so scanning resumes at the next byte. In
    // "\xED\xA0\x80" each of the three bytes fails in turn and gives three replacements.
    if (length == 0) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  out += '"';
}

void StovaneJsonWriter::writeReal(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  // to_chars without a format writes the shortest text that reads back as the same double; 32
  // bytes hold any such double.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // Keep reals recognisable as such for readers that tell 1 from 1.0.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
}

void StovaneJsonWriter::writeBase64(const PlistData& data, std::string& out) {
  out += '"';
  out += QarvBase64::encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  out += '"';
}

void StovaneJsonWriter::writeDate(PlistDate date, std::string& out) {
  // Flooring drops the fraction of a second (.75 in the test) and, for negative times, rounds
  // toward the earlier second. The quotes are part of the strftime format.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date.toUnix()));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "\"%Y-%m-%dT%H:%M:%SZ\"", &utc);
  out += buffer;
}
