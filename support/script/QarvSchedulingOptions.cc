/*
 * Reads, copies and writes a script's scheduling options and decides which run comes next.
 * nextExecution takes the earliest nextDate among the entries. updateNextExecutionDateAfterRunning
 * advances every entry that is due at the consumed moment. writeKnownKeys then stores the entries
 * along with that derived nextExecution.
 */
#include "QarvSchedulingOptions.h"

#include "QarvFileSystemObjectCoder.h"

QarvSchedulingOptions::QarvSchedulingOptions(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      schedulingEnabled(stored.boolean("schedulingEnabled", false)),
      wakeUpIfNeeded(stored.boolean("wakeUpIfNeeded", false)),
      scheduleWhenUserIsNotLoggedIn(stored.boolean("scheduleWhenUserIsNotLoggedIn", false)),
      autoexecuteEnabled(stored.boolean("autoexecuteEnabled", false)) {
  if (const PlistArray* table = stored.optionalArray("schedulingTable")) {
    for (std::size_t i = 0; i < table->size(); ++i) {
      // The element path, such as schedulingTable[2] under the reader's path, names a damaged
      // entry in the error thrown for it.
      std::string path = stored.pathOf("schedulingTable") + "[" + std::to_string(i) + "]";
      schedulingTable.emplace_back(QarvPlistReader(QarvPlistReader::requireDict((*table)[i], path), path));
    }
  }
  if (const PlistValue* volume = stored.optionalObject("scheduledFileSystemObject"))
    scheduledFileSystemObject = QarvFileSystemObjectCoder::decode(*volume, stored.pathOf("scheduledFileSystemObject"));
}

// The volume descriptor is held by unique_ptr, so it is duplicated through copy() rather than
// shared. Entries are copied as values.
QarvSchedulingOptions::QarvSchedulingOptions(const QarvSchedulingOptions& other)
    : QarvStoredObject(other),
      schedulingEnabled(other.schedulingEnabled),
      wakeUpIfNeeded(other.wakeUpIfNeeded),
      scheduleWhenUserIsNotLoggedIn(other.scheduleWhenUserIsNotLoggedIn),
      schedulingTable(other.schedulingTable),
      autoexecuteEnabled(other.autoexecuteEnabled),
      scheduledFileSystemObject(other.scheduledFileSystemObject ? other.scheduledFileSystemObject->copy() : nullptr) {}

std::optional<PlistDate> QarvSchedulingOptions::nextExecution() const {
  std::optional<PlistDate> earliest;
  for (const QarvSchedulingEntry& entry : schedulingTable)
    if (entry.nextDate() && (!earliest || *entry.nextDate() < *earliest)) earliest = entry.nextDate();
  return earliest;
}

void QarvSchedulingOptions::updateNextExecutionDateAfterRunning(PlistDate now) {
  std::optional<PlistDate> due = nextExecution();
  // consumed is the later of now and the due date. An early timer consumes the due run, and a late
  // one consumes everything up to now, so each entry moves at most once per call.
  PlistDate consumed = due && *due > now ? *due : now;
  for (QarvSchedulingEntry& entry : schedulingTable) entry.advancePast(consumed);
}

void QarvSchedulingOptions::writeKnownKeys(PlistDict& dict) const {
  dict["schedulingEnabled"] = schedulingEnabled;
  dict["wakeUpIfNeeded"] = wakeUpIfNeeded;
  dict["scheduleWhenUserIsNotLoggedIn"] = scheduleWhenUserIsNotLoggedIn;
  PlistArray table;
  for (const QarvSchedulingEntry& entry : schedulingTable) table.push_back(entry.archive());
  dict["schedulingTable"] = std::move(table);
  dict["autoexecuteEnabled"] = autoexecuteEnabled;
  // An absent volume erases its key so that no volume is written for it.
  if (scheduledFileSystemObject)
    dict["scheduledFileSystemObject"] = scheduledFileSystemObject->archive();
  else
    dict.erase("scheduledFileSystemObject");
  // Stored for readers of the file (and the interface); nextExecution() itself derives from the entries.
  setOrErase(dict, "nextExecution", nextExecution());
}
