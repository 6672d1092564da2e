#pragma once
// The text conventions shared by the kernel's mount table and the administrator's file-system
// table: paths with space, tab, newline and backslash written as a backslash and three octal
// digits, and options as a comma-separated list.
//
// Stateless; any thread; nothing throws beyond std::bad_alloc.

#include <string>
#include <string_view>

class MountFields {
 public:
  // `field` with its octal escapes ("\040") decoded; other backslashes are kept as they stand.
  static std::string decode(std::string_view field);
  // Whether the comma-separated `options` hold `option` as a whole word.
  static bool hasOption(std::string_view options, std::string_view option);
};
