/*
 * Tags a property-list dictionary with a class name, and optionally a format version, under
 * reserved keys, and reads those tags back, throwing PlistError when the shape is wrong. Error
 * text that includes a class name read from an archive goes through printableClassName, which
 * escapes control characters, DEL, quotes and backslashes and cuts the name after 80 bytes.
 */
#include "PlistArchive.h"

PlistValue PlistArchive::encode(const std::string& className, PlistDict fields,
                                std::optional<std::int64_t> formatVersion) {
  // insert_or_assign replaces any "$class" or "$version" already in fields, so the tags given here
  // win.
  fields.insert_or_assign(kClassKey, className);
  if (formatVersion) fields.insert_or_assign(kVersionKey, *formatVersion);
  return fields;
}

const std::string& PlistArchive::classOf(const PlistValue& archived) {
  if (!archived.isDict())
    throw PlistError(std::string("archive: expected an archived object (a dictionary), found ") +
                     PlistValue::typeName(archived.type()));
  const PlistValue* tag = archived.find(kClassKey);
  if (!tag) throw PlistError("archive: the object has no \"$class\"");
  if (!tag->isString())
    throw PlistError(std::string("archive: \"$class\" must be a string, found ") + PlistValue::typeName(tag->type()));
  return tag->string();
}

std::int64_t PlistArchive::versionOf(const PlistValue& archived, std::int64_t fallback) {
  const PlistValue* version = archived.find(kVersionKey);
  // An archive without a version takes the caller's fallback; only a version of the wrong type
  // throws.
  if (!version) return fallback;
  if (!version->isInteger()) {
    const PlistValue* tag = archived.find(kClassKey);
    throw PlistError("archive: \"$version\" of class " + printableClassName(tag ? tag->stringOr("") : "") +
                     " is not an integer");
  }
  return version->integer();
}

std::string PlistArchive::printableClassName(std::string_view name) {
  constexpr std::size_t kShown = 80;
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Example: a tab (0x09) gives c >> 4 = 0 and c & 0xF = 9, so it becomes \x09; bytes from 0x80
    // up pass through unchanged.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  // A name longer than 80 bytes is cut, and ... after the closing quote shows that.
  out += name.size() > kShown ? "\"..." : "\"";
  return out;
}
