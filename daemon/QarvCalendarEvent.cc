/*
 * Turns one schedule entry into a calendar event and moves events to and from plists. On the way
 * back in, it checks that the key carries the scheduler's prefix and that the interval and unit
 * lie in the range a calendar can hold.
 */
#include "QarvCalendarEvent.h"

#include <stdexcept>

std::optional<QarvCalendarEvent> QarvCalendarEvent::fromEntry(const QarvSchedulingEntry& entry,
                                                              const std::string& scriptURL, int index,
                                                              const std::string& scriptName) {
  // Zero units means a one-time entry. For example, 40000 minutes is above 32767 and gives
  // nothing.
  if (entry.units() == 0 || entry.units() > kMaxUnits || !entry.nextDate()) return std::nullopt;
  QarvCalendarEvent event;
  event.key = kKeyPrefix + scriptURL + "-" + std::to_string(index);
  event.title = "Stovane - " + scriptName;
  event.start = *entry.nextDate();
  event.units = entry.units();
  event.recurrency = entry.recurrency();
  return event;
}

PlistValue QarvCalendarEvent::toPlist() const {
  return PlistDict{{"key", key}, {"title", title}, {"start", start}, {"units", units}, {"recurrency", recurrency}};
}

QarvCalendarEvent QarvCalendarEvent::fromPlist(const PlistValue& value) {
  if (!value.isDict()) throw std::invalid_argument("a calendar event is a dictionary");
  auto field = [&](const char* name) -> const PlistValue& {
    const PlistValue* found = value.find(name);
    if (!found) throw std::invalid_argument(std::string("a calendar event without \"") + name + "\"");
    return *found;
  };
  QarvCalendarEvent event;
  event.key = field("key").string();
  event.title = field("title").string();
  event.start = field("start").date();
  event.units = field("units").integer();
  event.recurrency = field("recurrency").integer();
  // These checks run after every field has been read, so a missing or mistyped field fails first.
  // The range matches fromEntry's, and the recurrency must lie between the minutes and months
  // units.
  if (!event.key.starts_with(kKeyPrefix)) throw std::invalid_argument("a calendar event key without its prefix");
  if (event.units < 1 || event.units > kMaxUnits || event.recurrency < QarvSchedulingEntry::kMinutes ||
      event.recurrency > QarvSchedulingEntry::kMonths)
    throw std::invalid_argument("a calendar event with a malformed recurrence");
  return event;
}
