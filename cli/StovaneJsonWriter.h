#pragma once
// Writes a property-list value as one line of JSON, for scripts that read "stovane --json":
// dictionaries become objects (keys in byte order), arrays arrays, strings strings, integers
// and reals numbers (a real that is not finite becomes null), booleans booleans, data a base64 string
// and dates an ISO 8601 UTC string. Bytes that are not UTF-8 become U+FFFD, so the line is always
// valid JSON. Stateless; any thread; does not throw beyond std::bad_alloc.

#include <string>

#include "PlistValue.h"

class StovaneJsonWriter {
 public:
  static std::string toJson(const PlistValue& value);

 private:
  static void write(const PlistValue& value, std::string& out);
  static void writeString(const std::string& text, std::string& out);
  static void writeReal(double value, std::string& out);
  static void writeBase64(const PlistData& data, std::string& out);
  static void writeDate(PlistDate date, std::string& out);
};
