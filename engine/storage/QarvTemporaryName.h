#pragma once
// The names of temporary items: where a new item is built beside the one it replaces, on a local
// folder or on a server, before it is renamed into place. They all take one form, the prefix and
// sixteen lowercase hexadecimal digits, so that the items a killed copy left behind are recognised
// by the next run wherever they were written, and a person's own file that merely begins alike
// is never taken for one of them.
//
// Any thread (each thread draws from a generator of its own). Never throws.

#include <string>
#include <string_view>

class QarvTemporaryName {
 public:
  static constexpr std::string_view kPrefix = ".stvtmp-";

  // A new name, random enough that two copies never meet on one.
  static std::string fresh();
  // Whether `name` is one of these names (a leftover when no copy is going on).
  static bool isTemporaryName(std::string_view name);
};
