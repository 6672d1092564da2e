#pragma once
// The readable form of a filter rule, as "stovane new --rule" takes it and "stovane show" prints it:
// FIELD CONDITION VALUE, for example
//   name contains tmp            name does not end with ".bak"     kind is image       kind is not .psd
//   size is greater than 1M      modified is before 2024-01-01     label is 2          location is /home/ann/cache
//   visible                      invisible
// Each text becomes one rule entry of the script (support/rules). Stateless; any thread. parse() and the
// value readers throw std::invalid_argument saying what is accepted.

#include <cstdint>
#include <memory>
#include <string>

#include "PlistValue.h"

class QarvScriptException;

class StovaneFilterRuleText {
 public:
  static std::unique_ptr<QarvScriptException> parse(const std::string& text);

  // "2024-05-01" (local midnight), "2024-05-01 09:00" or "2024-05-01T09:00" (local time), or
  // "2024-05-01 09:00:00 UTC".
  static PlistDate dateFromText(const std::string& text);
  // Bytes: "1500", "1500 bytes", or a number with K, M, G or T (powers of 1024), as "1M" or "1.5G".
  static std::int64_t sizeFromText(const std::string& text);
};
