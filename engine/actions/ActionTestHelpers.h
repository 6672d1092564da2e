#pragma once
// Helpers for the tests of actions, the queue, the statistics and the executor only: an action
// whose answers the test sets, alerts the test answers, files on real folders, a tmpfs that can be
// made read-only, and the messenger's accounting of an action in the statistics. Threads: the
// test's. Failures of the helpers throw std::runtime_error.

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectAction.h"
#include "QarvRunAlerts.h"
#include "QarvUtilStatistics.h"
#include "TestSupport.h"

namespace action_test {

// An action with a name, a weight and the answers a test gives it; running it calls `work`.
class TestAction : public QarvObjectAction {
 public:
  explicit TestAction(std::string name, unsigned weight = QarvActionWeightDefault)
      : QarvObjectAction(nullptr, nullptr), name_(std::move(name)), weight_(weight) {}

  const std::string& name() const { return name_; }
  int getTypeId() const override { return QarvActionTypeCopyRight; }
  unsigned weight() const override { return weight_; }
  bool shouldCountInStats() const override { return counts; }
  bool isToRight() const override { return toRight; }
  bool isThisActionDoneOnDirectories() const override { return onFolders; }
  std::uint64_t sizeToCopy() const override { return toCopy; }
  std::uint64_t sizeDeleted() const override { return deleted; }
  std::uint64_t sizeCopied() const override { return copied; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override { return counter; }

  bool counts = true;
  bool toRight = true;
  bool onFolders = false;
  std::uint64_t toCopy = 0;
  std::uint64_t deleted = 0;
  std::uint64_t copied = 0;
  std::optional<QvActionCounter> counter = QvActionCounter::CopiesToRight;
  std::function<void()> work;
  int runs = 0;

 protected:
  void internalRun() override {
    ++runs;
    if (work) work();
  }

 private:
  std::string name_;
  unsigned weight_;
};

// An object for what is at `path` (it need not exist).
inline QarvLocalFSObjectInfo::Ref item(const std::string& path) {
  return QarvLocalFSObjectInfo::createWithPathEvenIfMissing(path);
}

inline bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline ino_t inode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path + ": " + std::strerror(errno));
  return st.st_ino;
}

// Alerts answered by the test: `answer` decides each waited-for alert (none answers: timed
// out); every alert raised is kept, with its information. Threads: any.
class ScriptedAlerts : public QarvRunAlerts {
 public:
  struct Raised {
    QarvErrorNumber number;
    PlistDict info;
  };

  std::function<QarvAlertResult(QarvErrorNumber, const PlistDict&)> answer;

  QarvAlertResult waitForAlert(QarvErrorNumber number, const PlistDict& info, double) override {
    {
      std::lock_guard lock(mutex_);
      raised_.push_back({number, info});
    }
    return answer ? answer(number, info) : QarvAlertResultTimedOut;
  }
  bool displayWithCallback(QarvErrorNumber, std::function<void(QarvAlertResult)>) override { return false; }
  bool answerCurrentAlertIf(QarvErrorNumber, QarvAlertResult) override { return false; }
  void dismissCurrentAlert() override {}

  // The alerts of `number` raised so far, in order.
  std::vector<PlistDict> raisedInfo(QarvErrorNumber number) const {
    std::lock_guard lock(mutex_);
    std::vector<PlistDict> found;
    for (const Raised& alert : raised_)
      if (alert.number == number) found.push_back(alert.info);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Raised> raised_;
};

// A tmpfs at `path`, filled while writable and then made read-only if asked.
class TestTmpfs {
 public:
  explicit TestTmpfs(const std::string& path, const std::string& size = "4m") : path_(path) {
    std::filesystem::create_directories(path);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      throw std::runtime_error("mount " + path + ": " + std::strerror(errno));
  }
  ~TestTmpfs() { ::umount2(path_.c_str(), MNT_DETACH); }
  TestTmpfs(const TestTmpfs&) = delete;
  TestTmpfs& operator=(const TestTmpfs&) = delete;

  void makeReadOnly() {
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
      throw std::runtime_error("remount " + path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
};

// What the messenger accounts for an action: planned, then finished (done or failed).
inline void accountPlanned(QarvUtilStatistics& statistics, const QarvObjectAction& action) {
  statistics.accountPlannedAction(action);
}

inline void accountFinished(QarvUtilStatistics& statistics, const QarvObjectAction& action) {
  const auto& error = action.getError();
  if (!error) {
    if (action.shouldCountInStats()) statistics.accountDoneAction(action, false);
  } else if (error->doesNotMeansThatItemIsNotCopied()) {
    statistics.accountDoneAction(action, error->getQarvErrorCode() != QarvErrorExcludedByFilters);
  } else {
    statistics.accountFailedAction(action, error->getQarvErrorCode() != QarvErrorExcludedByFilters);
  }
}

}  // namespace action_test
