/*
 * Arms or clears the wake-up through the back-end and remembers the armed date in the preferences.
 * Each call compares the wanted date with the remembered one so that an unchanged date is not
 * armed again. A stored cancel command is only logged. The preferences are then rewritten with
 * either the new date alone or nothing, which drops that command.
 */
#include "QarvDaemonWakeUpSchedule.h"

#include "SystemLog.h"

namespace {

// Only a dictionary whose "nextDate" is a date counts as an armed date; any other shape is treated
// as nothing armed.
std::optional<PlistDate> storedDate(const std::optional<PlistValue>& prefs) {
  if (!prefs || !prefs->isDict()) return std::nullopt;
  const PlistValue* date = prefs->find("nextDate");
  if (!date || !date->isDate()) return std::nullopt;
  return date->date();
}

// The stored command as one line for the log, each word quoted.
std::string describeCommand(const PlistValue& command) {
  if (!command.isArray()) return std::string("a ") + PlistValue::typeName(command.type());
  std::string line;
  for (const PlistValue& word : command.array())
    line += (line.empty() ? "\"" : " \"") + word.stringOr("?") + "\"";
  return line;
}

}  // namespace

QarvDaemonWakeUpSchedule::QarvDaemonWakeUpSchedule(QarvSchedulerPreferences& preferences,
                                                   std::unique_ptr<QarvDaemonWakeUp> backEnd)
    : preferences_(preferences), backEnd_(std::move(backEnd)) {}

void QarvDaemonWakeUpSchedule::setNextWakeupIfNeeded(std::optional<PlistDate> date) {
  const std::optional<PlistValue> stored = preferences_.wakeUpPrefs();
  const std::optional<PlistDate> current = storedDate(stored);
  // Nothing remembered and nothing wanted: neither the back-end nor the preferences are touched.
  if (!current && !date) return;
  if (current && date && *current == *date) return;

  if (stored && stored->isDict() && stored->find("cancelcommand"))
    SystemLog::write("a stored wake-up cancel command is ignored and removed (commands from the preferences are "
                     "never run): " +
                     describeCommand(*stored->find("cancelcommand")));
  try {
    // The back-end is cancelled only when a date was remembered. A failure here skips set() and
    // falls through to clearing.
    if (current) backEnd_->cancel();
    if (date) {
      backEnd_->set(*date);
      // The preferences are written only after set() succeeds, and they hold nextDate alone, so
      // any cancelcommand is dropped.
      preferences_.setWakeUpPrefs(PlistValue(PlistDict{{"nextDate", *date}}));
      return;
    }
  } catch (const std::exception& e) {
    // Nothing is remembered, so the next rebuild tries again.
    SystemLog::write("cannot schedule the wake-up through " + backEnd_->describe() + ": " + e.what());
  }
  // This is reached when no date is wanted or when a back-end call threw. Clearing means the next
  // call sees no current date and arms again.
  preferences_.setWakeUpPrefs(std::nullopt);
}
