#pragma once
// One calendar event that records a finished run: from the run's start to its end, titled with
// the script's name, its description the run's text report. Its key ("QrvRun-<log bundle URL>")
// is unique per run and never taken for an event of the schedule, so later schedule updates keep
// it (until it is older than the retention limit).
// Value object; any thread. fromPlist() throws std::invalid_argument (or PlistError for a value
// of the wrong type) for a malformed event.

#include <string>

#include "PlistValue.h"

struct QarvCalendarRunEvent {
  static constexpr const char* kKeyPrefix = "QrvRun-";

  std::string key;
  std::string title;
  PlistDate start;
  PlistDate end;
  std::string description;

  // The event of the run whose log bundle is at `bundleURL`.
  static QarvCalendarRunEvent forRun(const std::string& bundleURL, const std::string& scriptName, PlistDate start,
                                     PlistDate end, std::string report);

  PlistValue toPlist() const;
  static QarvCalendarRunEvent fromPlist(const PlistValue& value);
};
