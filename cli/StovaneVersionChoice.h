#pragma once
// What the user typed for a version ("N", "latest" or a date) resolved against the exact dates the
// restore server listed, oldest first. A date is written in local time, "2026-12-16 09:07:08" (or
// with "T" or the folder names' "09-07-08"); any beginning of it fits every date it begins, so
// "2026-12-16" names the one backup of that day, and fits several when there were more.
// Stateless; any thread; does not throw beyond std::bad_alloc.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"

class StovaneVersionChoice {
 public:
  // The index of the one date the text names; otherwise nothing, with the indexes of the dates it
  // fits (several: ambiguous; none: no such version).
  struct Resolved {
    std::optional<std::size_t> index;
    std::vector<std::size_t> candidates;
  };

  static Resolved resolve(const std::string& text, const std::vector<PlistDate>& dates);
  // The date in local time to the second, as listings show it.
  static std::string display(PlistDate date);
  // The same as a file name may bear it ("2026-12-16 09-07-08").
  static std::string stamp(PlistDate date);
};
