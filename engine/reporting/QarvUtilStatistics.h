#pragma once
// The numbers of one run: items walked by the comparison, actions planned, finished and failed by
// kind on files and on folders, bytes to copy, to delete, copied and lost to errors on each side,
// and the time spent in phases whose progress cannot be measured. Turns them into the
// "statistics" dictionary of every update and of the run's results, with a single progress
// figure, "percentageDone".
//
// One instance per engine process, owned by the main controller and reachable through
// sharedInstance() while it exists.
//
// Threads: the comparison's workers count walked items, the timer thread planned actions, the run
// thread finished actions and phases, the message thread reads. Every counter is an atomic, so a
// single figure is always exact; one accounting step changes its figures under a lock that the
// snapshot also takes, so a dictionary never shows half of an action. Nothing here throws beyond
// std::bad_alloc.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "Clock.h"
#include "PlistValue.h"
#include "QarvRunStatistics.h"
#include "QvActionCountByKind.h"

class QarvObjectAction;

class QarvUtilStatistics : public QarvRunStatistics {
 public:
  // Each action weighs as much as this many bytes in the progress figure.
  static constexpr double kBytesPerAction = 32768.0;

  // Starts the run inside an indeterminate phase and becomes the shared instance. `clock` gives
  // the durations of the phases (tests shorten time through it).
  explicit QarvUtilStatistics(const Clock& clock = Clock::shared());
  ~QarvUtilStatistics() override;
  QarvUtilStatistics(const QarvUtilStatistics&) = delete;
  QarvUtilStatistics& operator=(const QarvUtilStatistics&) = delete;

  static QarvUtilStatistics* sharedInstance();

  // --- the comparison
  void addScannedFile() { ++numberOfScannedFiles_; }
  void addScannedDirectory() { ++numberOfScannedDirectories_; }

  // --- planned actions: one more action, its sizes (by the side written) and its kind, when it
  // counts in the statistics.
  void accountPlannedAction(const QarvObjectAction& action);
  void setNumberOfActions(std::uint64_t count) override;

  // --- finished actions (the messenger decides which apply from the action's error)
  // Done: its copied bytes (by the side read) and its kind; with `alsoFailed` the kind is also
  // counted among the failures (the item was written, something around it failed).
  void accountDoneAction(const QarvObjectAction& action, bool alsoFailed);
  // Failed: the bytes it did not copy (by the side written) and, with `countFailure`, its kind.
  void accountFailedAction(const QarvObjectAction& action, bool countFailure);
  // Bytes already copied by an action set aside part-way (a medium was missing).
  void addUnfinishedCopied(std::uint64_t bytes);
  void removeUnfinishedCopied(std::uint64_t bytes);

  // --- phases whose progress cannot be measured
  // Closes an open phase first.
  void startIndeterminatePhase();
  void stopIndeterminatePhase();
  bool isIndeterminatePhase() const;

  // --- reading
  QvActionCountByKind actionsToDoOnFile() const { return read(actionsToDoOnFile_); }
  QvActionCountByKind actionsToDoOnDirectories() const { return read(actionsToDoOnDirectories_); }
  QvActionCountByKind actionsDoneOnFile() const { return read(actionsDoneOnFile_); }
  QvActionCountByKind actionsDoneOnDirectories() const { return read(actionsDoneOnDirectories_); }
  QvActionCountByKind errorDoneOnFile() const { return read(errorDoneOnFile_); }
  QvActionCountByKind errorDoneOnDirectories() const { return read(errorDoneOnDirectories_); }
  std::uint32_t numberOfActions() const { return numberOfActions_; }
  std::uint32_t numberOfScannedFiles() const { return numberOfScannedFiles_; }
  std::uint32_t numberOfScannedDirectories() const { return numberOfScannedDirectories_; }

  // The share of the work done, from 0.0 (also when nothing is planned) to 1.0. `currentCopied`
  // is what the action being worked on has copied so far.
  double percentageDone(std::uint64_t currentCopied = 0) const;
  // The "statistics" dictionary, taken as one consistent snapshot.
  PlistDict copyPropertyListValue(std::uint64_t currentCopied = 0) const;

 private:
  using Counters = std::array<std::atomic<std::uint32_t>, QvActionCounterCount>;
  using Bytes = std::atomic<std::uint64_t>;

  static QvActionCountByKind read(const Counters& counters);
  static void increment(Counters& counters, const QarvObjectAction& action);
  double percentageDoneLocked(std::uint64_t currentCopied) const;
  double indeterminateSecondsLocked() const;

  const Clock& clock_;
  const PlistDate startDate_;

  std::atomic<std::uint32_t> numberOfScannedFiles_{0};
  std::atomic<std::uint32_t> numberOfScannedDirectories_{0};
  Counters actionsToDoOnFile_{};
  Counters actionsToDoOnDirectories_{};
  Counters actionsDoneOnFile_{};
  Counters actionsDoneOnDirectories_{};
  Counters errorDoneOnFile_{};
  Counters errorDoneOnDirectories_{};
  Bytes sizeToCopyLeft_{0};
  Bytes sizeToCopyRight_{0};
  Bytes sizeToDeleteLeft_{0};
  Bytes sizeToDeleteRight_{0};
  Bytes sizeCopiedLeft_{0};
  Bytes sizeCopiedRight_{0};
  Bytes sizeOfUnfinishedActionsCopied_{0};
  Bytes sizeOfErrorsOnLeft_{0};
  Bytes sizeOfErrorsOnRight_{0};
  std::atomic<std::uint32_t> numberOfActions_{0};

  // Held by every step that changes several figures, by the phases and by the snapshot.
  mutable std::mutex lock_;
  double indeterminateTime_ = 0;  // seconds of the closed phases
  std::optional<Clock::TimePoint> indeterminatePhaseStart_;
};
