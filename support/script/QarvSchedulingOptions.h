#pragma once
// When a script runs by itself, stored under "schedulingOptions": the schedule (entries in
// "schedulingTable"), waking the computer for it, running while its user is logged out, and running when a
// chosen volume is mounted ("autoexecuteEnabled" with "scheduledFileSystemObject").
// The daemon's scheduler arms a timer at nextExecution() and calls updateNextExecutionDateAfterRunning() when
// it starts (or skips) that run, then saves the script.
// Throws QarvScriptFormatError from the stored-form constructor.

#include <memory>
#include <optional>
#include <vector>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvSchedulingEntry.h"
#include "QarvStoredObject.h"

class QarvSchedulingOptions : public QarvStoredObject {
 public:
  QarvSchedulingOptions() = default;
  explicit QarvSchedulingOptions(const QarvPlistReader& stored);
  QarvSchedulingOptions(const QarvSchedulingOptions& other);

  bool schedulingEnabled = false;
  bool wakeUpIfNeeded = false;
  bool scheduleWhenUserIsNotLoggedIn = false;
  std::vector<QarvSchedulingEntry> schedulingTable;
  bool autoexecuteEnabled = false;
  // The volume whose mounting starts the script; nullptr when none.
  std::unique_ptr<QarvFileSystemObject> scheduledFileSystemObject;

  // The earliest next date of the entries; nothing when every entry is spent or there is none. A date in the
  // past means a run is overdue (the daemon was not running, or the computer was off).
  std::optional<PlistDate> nextExecution() const;
  // Consumes the run due at nextExecution(): every entry due at or before max(now, nextExecution()) moves to
  // its first date after that moment, so an early timer and a late one both advance exactly once.
  void updateNextExecutionDateAfterRunning(PlistDate now);

 private:
  void writeKnownKeys(PlistDict& dict) const override;
};
