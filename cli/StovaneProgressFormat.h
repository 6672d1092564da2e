#pragma once
// The words and figures of a progress display, shared by the bar and the line-per-update form:
// "42%  3/10 items  1.2 GiB of 3.0 GiB  25.3 MiB/s  0:07 left  Copy "a" into "b"".
// Stateless; any thread; does not throw beyond std::bad_alloc.

#include <cstdint>
#include <string>

#include "StovaneRateMeter.h"
#include "StovaneRunProgress.h"

class StovaneProgressFormat {
 public:
  // Bytes in binary units with one decimal: "0 B", "512 B", "1.5 KiB", "3.0 GiB".
  static std::string bytes(std::uint64_t count);
  // A duration rounded to whole seconds: "0:07", "12:30", "1:02:03".
  static std::string duration(double seconds);
  // Percentage, items, bytes, speed and time left (or "paused"), then the current item.
  static std::string status(const StovaneRunProgress& progress, const StovaneRateMeter& meter);
  // The part of status() that changes only when the run moves on (no speed, no time left).
  static std::string milestone(const StovaneRunProgress& progress);
  // A file name or other outside text made safe for a terminal: control characters (which could
  // move the cursor or change colours) become "?".
  static std::string printable(const std::string& text);
  // The first `columns` characters of a UTF-8 text, cut between characters.
  static std::string fitted(const std::string& text, std::size_t columns);
};
