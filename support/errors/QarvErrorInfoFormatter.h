#pragma once
// Turns values of an error's information dictionary into short texts for people: item URLs as
// paths (never with a password), sizes in bytes, counts, percentages and dates in local time.
// Stateless; safe from any thread; throws nothing beyond std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PlistValue.h"
#include "QarvErrorCatalog.h"

class QarvErrorInfoFormatter {
 public:
  // The text of value shown as kind, or nothing when the value does not suit the kind (numbers
  // of 0 are left out as uninformative).
  static std::optional<std::string> format(const PlistValue& value, QarvErrorDetailKind kind);

  // A file URL as its decoded path; any other URL with the password of its user part removed.
  static std::string displayableURL(std::string_view url);

  // "512 bytes", "1.5 KB", "2.0 GB" (decimal units, as file managers show them).
  static std::string byteCount(std::uint64_t bytes);
};
