/*
 * Turns what the user typed into one version among dates listed oldest first. "latest" picks the
 * last date. A digit string under 10 characters is a 1-based number. Any other text, after 'T'
 * becomes a space, is a prefix matched against each date's display and stamp forms in local time.
 * Several matches or none leave the index empty and list the matches.
 */
#include "StovaneVersionChoice.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

std::string localTime(PlistDate date, const char* format) {
  // Fractional seconds are floored, so a date 0.25 s past a second shows that second.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date.toUnix()));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string StovaneVersionChoice::display(PlistDate date) { return localTime(date, "%Y-%m-%d %H:%M:%S"); }

std::string StovaneVersionChoice::stamp(PlistDate date) { return localTime(date, "%Y-%m-%d %H-%M-%S"); }

StovaneVersionChoice::Resolved StovaneVersionChoice::resolve(const std::string& text,
                                                             const std::vector<PlistDate>& dates) {
  Resolved resolved;
  if (text == "latest") {
    if (!dates.empty()) resolved.index = dates.size() - 1;
    return resolved;
  }
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The length limit keeps std::stoul in range. Longer digit strings fall through to prefix
  // matching. "0" or a number past the count gives neither an index nor candidates.
  if (digits && !text.empty() && text.size() < 10) {
    const std::size_t number = std::stoul(text);
    if (number >= 1 && number <= dates.size()) resolved.index = number - 1;
    return resolved;
  }
  std::string typed = text;
  // Lets the ISO form "date T time" match the space in both formats.
  std::replace(typed.begin(), typed.end(), 'T', ' ');
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (display(dates[i]).starts_with(typed) || stamp(dates[i]).starts_with(typed)) resolved.candidates.push_back(i);
  }
  // Empty text matches every date but never picks one, even when there is only one date.
  if (!typed.empty() && resolved.candidates.size() == 1) resolved.index = resolved.candidates.front();
  return resolved;
}
