// The users' calendar of scheduled runs through libical: events of repeating entries with their
// recurrence, replacement of the scheduler's earlier events, retention of other events, and
// refusal of files that are no calendar.

#include <gtest/gtest.h>

#include "QarvCalendarFile.h"
#include "TestSupport.h"

namespace {

// Every test event starts here, and the written file must show this time as its DTSTART in UTC.
const PlistDate kStart = PlistDate::fromUnix(1798794000);  // 2027-01-01T09:00:00Z

// Builds an entry of units × recurrency starting at kStart. An entry that yields no event fails
// the test and returns a default event, so the test can go on.
QarvCalendarEvent eventOf(std::int64_t units, std::int64_t recurrency, int index) {
  QarvSchedulingEntry entry(units, recurrency, kStart);
  auto event = QarvCalendarEvent::fromEntry(entry, "file:///home/u/Daily.stovane", index, "Daily");
  EXPECT_TRUE(event.has_value());
  return event.value_or(QarvCalendarEvent{});
}

TEST(QarvCalendarEvent, OnlyRepeatingEntriesWithADateBecomeEvents) {
  // Zero units is a one-time entry and gives no event.
  EXPECT_FALSE(QarvCalendarEvent::fromEntry(QarvSchedulingEntry(0, QarvSchedulingEntry::kDays, kStart), "file:///s", 0,
                                            "Once"));
  // 40000 minutes is above the 32767 interval limit, so this entry gives no event either.
  EXPECT_FALSE(QarvCalendarEvent::fromEntry(QarvSchedulingEntry(40000, QarvSchedulingEntry::kMinutes, kStart),
                                            "file:///s", 0, "Rare"));
  QarvCalendarEvent event = eventOf(2, QarvSchedulingEntry::kWeeks, 3);
  EXPECT_EQ(event.key, "QrvRE-file:///home/u/Daily.stovane-3");
  EXPECT_EQ(event.title, "Stovane - Daily");
  EXPECT_EQ(QarvCalendarEvent::fromPlist(event.toPlist()).key, event.key);
  // The only change is a key without "QrvRE-", and that alone gets the event refused on the way
  // back in.
  PlistValue forged = event.toPlist();
  forged.dict()["key"] = "someone-else";
  EXPECT_THROW(QarvCalendarEvent::fromPlist(forged), std::invalid_argument);
}

TEST(QarvCalendarFile, WritesRecurringEventsAndReplacesItsOwnOnTheNextUpdate) {
  TestTempDir dir;
  const std::string path = dir.file("schedule.ics");
  {
    QarvCalendarFile calendar = QarvCalendarFile::load(path);  // no file yet: empty
    EXPECT_EQ(calendar.eventCount(), 0);
    calendar.addEvent(eventOf(2, QarvSchedulingEntry::kDays, 0));
    calendar.addEvent(eventOf(1, QarvSchedulingEntry::kMonths, 1));
    calendar.save(path);
  }
  const std::string text = readTextFile(path);
  EXPECT_NE(text.find("BEGIN:VCALENDAR"), std::string::npos);
  EXPECT_NE(text.find("UID:QrvRE-file:///home/u/Daily.stovane-0"), std::string::npos) << text;
  EXPECT_NE(text.find("DTSTART:20270101T090000Z"), std::string::npos) << text;
  // The two-day entry shows its interval here. The monthly entry has one unit and is checked by
  // its frequency alone, and the 1200-second duration is printed as 20 minutes.
  EXPECT_NE(text.find("FREQ=DAILY;INTERVAL=2"), std::string::npos) << text;
  EXPECT_NE(text.find("FREQ=MONTHLY"), std::string::npos) << text;
  EXPECT_NE(text.find("DURATION:PT20M"), std::string::npos) << text;

  // An event of the user's own, recent and old, next to the scheduler's.
  std::string withOwn = text;
  const std::string own =
      "BEGIN:VEVENT\r\nUID:dentist\r\nDTSTART:20261201T100000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:ancient\r\nDTSTART:20200101T100000Z\r\nSUMMARY:Old\r\nEND:VEVENT\r\n";
  // The events are inserted before the closing line, so both become children of the VCALENDAR.
  withOwn.insert(withOwn.rfind("END:VCALENDAR"), own);
  writeTextFile(path, withOwn);

  QarvCalendarFile calendar = QarvCalendarFile::load(path);
  // The count is the scheduler's two events plus the user's two.
  EXPECT_EQ(calendar.eventCount(), 4);
  calendar.removeOldEvents(PlistDate::fromUnix(1780000000));  // mid-2026
  // Both scheduler events go by their prefix and "ancient" goes as older than the limit.
  // "dentist", in December 2026, stays, so 4 − 3 = 1.
  EXPECT_EQ(calendar.eventCount(), 1);
  calendar.addEvent(eventOf(6, QarvSchedulingEntry::kHours, 0));
  const std::string after = calendar.text();
  EXPECT_NE(after.find("UID:dentist"), std::string::npos);
  EXPECT_EQ(after.find("UID:ancient"), std::string::npos);
  EXPECT_NE(after.find("FREQ=HOURLY;INTERVAL=6"), std::string::npos) << after;
  // No DAILY rule is left, because the earlier event under the same key was removed and not kept
  // beside the new one.
  EXPECT_EQ(after.find("FREQ=DAILY"), std::string::npos) << after;
}

TEST(QarvCalendarFile, AFileThatIsNoCalendarIsRefused) {
  TestTempDir dir;
  writeTextFile(dir.file("notes.ics"), "shopping list\n");
  // A readable file whose text is no VCALENDAR is refused, not treated as an empty calendar.
  EXPECT_THROW(QarvCalendarFile::load(dir.file("notes.ics")), std::runtime_error);
}

TEST(QarvCalendarFile, RunEventsOutliveTheSchedulesNextUpdate) {
  QarvCalendarFile calendar;
  calendar.addEvent(eventOf(1, QarvSchedulingEntry::kDays, 0));
  const auto run = QarvCalendarRunEvent::forRun("file:///var/log/stovane/Daily.qrvlogs", "Daily", kStart,
                                                PlistDate{kStart.sinceReference + 60}, "Result:  completed");
  calendar.addRunEvent(run);
  // addRunEvent first removes the event with the same key, so only one run event and the
  // schedule's event remain.
  calendar.addRunEvent(run);  // the same run again replaces its event
  EXPECT_EQ(calendar.eventCount(), 2);
  // The limit lies a day before the run's start, so only the prefix removes the schedule's event;
  // the run's key begins "QrvRun-", not "QrvRE-".
  calendar.removeOldEvents(PlistDate{kStart.sinceReference - 86400});
  EXPECT_EQ(calendar.eventCount(), 1) << "the schedule's event goes, the run's stays";
  EXPECT_NE(calendar.text().find("UID:QrvRun-file:///var/log/stovane/Daily.qrvlogs"), std::string::npos);
  PlistValue forged = run.toPlist();
  forged.dict()["key"] = "QrvRE-file:///s-0";
  // A run event under the scheduler's prefix is refused, because the next removeOldEvents() would
  // delete any event carrying that key.
  EXPECT_THROW(QarvCalendarRunEvent::fromPlist(forged), std::invalid_argument) << "no run event in the schedule's name";
}

}  // namespace
