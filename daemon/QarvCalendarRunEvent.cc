/*
 * Builds a finished run's calendar event from the run's data and converts it to and from a
 * property-list dictionary. fromPlist() reads each field under the same name toPlist() writes it,
 * so a round trip keeps every field.
 */
#include "QarvCalendarRunEvent.h"

#include <stdexcept>

QarvCalendarRunEvent QarvCalendarRunEvent::forRun(const std::string& bundleURL, const std::string& scriptName,
                                                  PlistDate start, PlistDate end, std::string report) {
  QarvCalendarRunEvent event;
  event.key = kKeyPrefix + bundleURL;
  event.title = "Stovane - " + scriptName;
  event.start = start;
  // A clock set back during the run must not make an event that ends before it starts.
  event.end = end.sinceReference < start.sinceReference ? start : end;
  event.description = std::move(report);
  return event;
}

PlistValue QarvCalendarRunEvent::toPlist() const {
  return PlistDict{
      {"key", key}, {"title", title}, {"start", start}, {"end", end}, {"description", description}};
}

QarvCalendarRunEvent QarvCalendarRunEvent::fromPlist(const PlistValue& value) {
  if (!value.isDict()) throw std::invalid_argument("a run's calendar event is a dictionary");
  // Looks a field up by name and throws std::invalid_argument naming it when it is absent. A
  // present field of the wrong type fails in the typed accessor instead.
  auto field = [&](const char* name) -> const PlistValue& {
    const PlistValue* found = value.find(name);
    if (!found) throw std::invalid_argument(std::string("a run's calendar event without \"") + name + "\"");
    return *found;
  };
  QarvCalendarRunEvent event;
  event.key = field("key").string();
  event.title = field("title").string();
  event.start = field("start").date();
  event.end = field("end").date();
  event.description = field("description").string();
  // These checks run only after every field is read, so a missing field is reported before a bad
  // prefix or an end before the start.
  if (!event.key.starts_with(kKeyPrefix)) throw std::invalid_argument("a run's calendar event key without its prefix");
  if (event.end.sinceReference < event.start.sinceReference)
    throw std::invalid_argument("a run's calendar event that ends before it starts");
  return event;
}
