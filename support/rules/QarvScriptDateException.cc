/*
 * Builds a date rule's description from the subject word, the condition word, and then the date in
 * UTC, or "(no date)" when there is none.
 */
#include "QarvScriptDateException.h"

#include <ctime>

std::string QarvScriptDateException::describeWith(const std::string& what) const {
  std::string text = what + " " + conditionWord(condition()) + " ";
  if (!date_) return text + "(no date)";
  std::time_t t = static_cast<std::time_t>(date_->toUnix());
  std::tm utc{};
  // gmtime_r converts to UTC rather than local time, to match the " UTC" suffix.
  gmtime_r(&t, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text + buffer;
}
