/*
 * Wraps one libical VCALENDAR component. load() parses a file or starts empty, removeOldEvents()
 * and the two add methods edit its VEVENT children in place, and text() and save() serialise it.
 * Schedule events get a recurrence rule and a fixed duration, while run events get an explicit
 * start and end. Both kinds get a stamp of the current time, and all times are written in UTC
 * without fractional seconds.
 */
#include "QarvCalendarFile.h"

#include <libical/ical.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "AtomicFile.h"

namespace {

// This size limit is passed to AtomicFile::read.
constexpr std::size_t kMaxCalendarBytes = 16 * 1024 * 1024;

// Any value other than minutes, hours, days or weeks becomes monthly, months included.
icalrecurrencetype_frequency frequencyOf(std::int64_t recurrency) {
  switch (recurrency) {
    case QarvSchedulingEntry::kMinutes: return ICAL_MINUTELY_RECURRENCE;
    case QarvSchedulingEntry::kHours: return ICAL_HOURLY_RECURRENCE;
    case QarvSchedulingEntry::kDays: return ICAL_DAILY_RECURRENCE;
    case QarvSchedulingEntry::kWeeks: return ICAL_WEEKLY_RECURRENCE;
    default: return ICAL_MONTHLY_RECURRENCE;
  }
}

// floor rounds toward earlier times, so 09:00:00.7 becomes 09:00:00 and a time before 1970 with a
// fraction moves one second earlier.
icaltimetype utcTime(PlistDate date) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(date.toUnix())), 0,
                                       icaltimezone_get_utc_timezone());
}

icalcomponent* newCalendar() {
  return icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                             icalproperty_new_prodid("-//Stovane//Scheduled runs//EN"), nullptr);
}

}  // namespace

QarvCalendarFile::QarvCalendarFile() : calendar_(newCalendar()) {}

QarvCalendarFile::QarvCalendarFile(icalcomponent* calendar) : calendar_(calendar) {}

QarvCalendarFile::~QarvCalendarFile() { icalcomponent_free(calendar_); }

QarvCalendarFile QarvCalendarFile::load(const std::string& path) {
  std::string text;
  try {
    text = AtomicFile::read(path, kMaxCalendarBytes);
  } catch (const std::system_error& e) {
    // Only a missing file counts as an empty calendar; any other read failure reaches the caller.
    if (e.code().value() == ENOENT) return QarvCalendarFile();
    throw;
  }
  icalcomponent* parsed = icalparser_parse_string(text.c_str());
  // Text that parses to a component other than VCALENDAR, such as a bare VEVENT, is freed and
  // refused just like text that does not parse at all.
  if (!parsed || icalcomponent_isa(parsed) != ICAL_VCALENDAR_COMPONENT) {
    if (parsed) icalcomponent_free(parsed);
    throw std::runtime_error(path + " is not an iCalendar file");
  }
  return QarvCalendarFile(parsed);
}

void QarvCalendarFile::removeOldEvents(PlistDate limit) {
  const time_t limitSeconds = static_cast<time_t>(std::floor(limit.toUnix()));
  // Events are gathered first and removed after the walk, so the component cursor never moves past
  // a component that has already been removed.
  std::vector<icalcomponent*> doomed;
  for (icalcomponent* event = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT); event;
       event = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT)) {
    const char* uid = icalcomponent_get_uid(event);
    const bool ours = uid && std::string(uid).starts_with(QarvCalendarEvent::kKeyPrefix);
    const icaltimetype start = icalcomponent_get_dtstart(event);
    // An event without a start is never counted as old; only the prefix can remove it.
    const bool old = !icaltime_is_null_time(start) &&
                     icaltime_as_timet_with_zone(start, icaltimezone_get_utc_timezone()) < limitSeconds;
    if (ours || old) doomed.push_back(event);
  }
  for (icalcomponent* event : doomed) {
    icalcomponent_remove_component(calendar_, event);
    icalcomponent_free(event);
  }
}

void QarvCalendarFile::addEvent(const QarvCalendarEvent& event) {
  icalcomponent* component = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_set_uid(component, event.key.c_str());
  icalcomponent_set_summary(component, event.title.c_str());
  icalcomponent_add_property(component, icalproperty_new_dtstamp(utcTime(PlistDate::fromUnix(std::time(nullptr)))));
  icalcomponent_set_dtstart(component, utcTime(event.start));
  icalcomponent_set_duration(component, icaldurationtype_from_int(static_cast<int>(QarvCalendarEvent::kDurationSeconds)));
  icalrecurrencetype rule;
  icalrecurrencetype_clear(&rule);
  rule.freq = frequencyOf(event.recurrency);
  // The interval field is a short. Events from fromEntry or fromPlist hold at most 32767 units,
  // which fits.
  rule.interval = static_cast<short>(event.units);
  icalcomponent_add_property(component, icalproperty_new_rrule(rule));
  // The calendar now owns the component, and the destructor's icalcomponent_free of the calendar
  // releases it.
  icalcomponent_add_component(calendar_, component);
}

void QarvCalendarFile::addRunEvent(const QarvCalendarRunEvent& event) {
  std::vector<icalcomponent*> replaced;
  for (icalcomponent* old = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT); old;
       old = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT)) {
    const char* uid = icalcomponent_get_uid(old);
    // The UID must match exactly, so an event is replaced only by one with the same key.
    if (uid && event.key == uid) replaced.push_back(old);
  }
  for (icalcomponent* old : replaced) {
    icalcomponent_remove_component(calendar_, old);
    icalcomponent_free(old);
  }
  icalcomponent* component = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_set_uid(component, event.key.c_str());
  icalcomponent_set_summary(component, event.title.c_str());
  icalcomponent_set_description(component, event.description.c_str());
  icalcomponent_add_property(component, icalproperty_new_dtstamp(utcTime(PlistDate::fromUnix(std::time(nullptr)))));
  icalcomponent_set_dtstart(component, utcTime(event.start));
  icalcomponent_set_dtend(component, utcTime(event.end));
  icalcomponent_add_component(calendar_, component);
}

// Only VEVENT children of the calendar are counted.
int QarvCalendarFile::eventCount() const { return icalcomponent_count_components(calendar_, ICAL_VEVENT_COMPONENT); }

std::string QarvCalendarFile::text() const {
  // The _r variant returns a buffer owned by the caller, which is freed here once copied; a null
  // result gives an empty string.
  char* text = icalcomponent_as_ical_string_r(calendar_);
  std::string copy = text ? text : "";
  std::free(text);
  return copy;
}

void QarvCalendarFile::save(const std::string& path) const { AtomicFile::write(path, text(), 0644); }
