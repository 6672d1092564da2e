#pragma once
// One user's iCalendar file of scheduled and finished runs, read and written with libical. Events
// the scheduler wrote carry its key as their UID; events of other origin (finished runs, the
// user's own) are kept unless they start before the retention limit.
//
// Owns the parsed calendar. One thread at a time. load() throws std::runtime_error for a file
// that is not an iCalendar; save() throws std::system_error naming the file.

#include <memory>
#include <string>

#include "QarvCalendarEvent.h"
#include "QarvCalendarRunEvent.h"

struct icalcomponent_impl;

class QarvCalendarFile {
 public:
  // An empty calendar.
  QarvCalendarFile();
  ~QarvCalendarFile();
  QarvCalendarFile(const QarvCalendarFile&) = delete;
  QarvCalendarFile& operator=(const QarvCalendarFile&) = delete;

  // The calendar in the file at `path`; an empty one when the file does not exist.
  static QarvCalendarFile load(const std::string& path);

  // Removes every event the scheduler wrote and every other event that starts before `limit`.
  void removeOldEvents(PlistDate limit);
  void addEvent(const QarvCalendarEvent& event);
  // Adds the event of a finished run; an event with the same key is replaced.
  void addRunEvent(const QarvCalendarRunEvent& event);
  int eventCount() const;
  std::string text() const;
  // Writes the calendar atomically (mode 0644: calendars are read by the user's other programs).
  void save(const std::string& path) const;

 private:
  explicit QarvCalendarFile(icalcomponent_impl* calendar);

  icalcomponent_impl* calendar_;
};
