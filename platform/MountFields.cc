/*
 * Decodes octal escapes and tests comma-separated option lists for the mount-table text
 * conventions; both are pure functions over string views.
 */
#include "MountFields.h"

std::string MountFields::decode(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash; otherwise the backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space; "\134" gives 64 + 24 + 4 = 92, a backslash.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool MountFields::hasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    // With "rw,nosuidx" and option "nosuid", "rw" and then "nosuidx" are compared whole, so
    // neither matches.
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}
