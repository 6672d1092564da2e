#pragma once
// The engine's alerts: at most one is current (published in the update dictionary as
// "currentAlert"); raising another makes that one current instead. An alert either blocks the
// raising thread until its answer or deadline, or calls back when answered. Alert numbers the
// user chose to ignore are answered at once (QarvAlertResultIgnored) without being shown; an
// "ignore" answer from the interface saves the number into the script.
//
// An answer reaches exactly the alert it was given for: every alert has its own lock and state
// (QarvPendingAlert), and an answer that names an alert by its "uuid" is dropped unless that
// alert is the current one. An alert that timed out or was dismissed takes no later answer.
//
// Owns the current slot and the set of ignored numbers; borrows the script. One per engine.
// Threads: waitForAlert() on the run thread (or the main controller's constructor); the rest from
// the message thread or any other. Waits go through the shared clock. Never throws beyond
// std::bad_alloc; failures to save an ignored number are logged.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Clock.h"
#include "QarvRunAlerts.h"

class QarvPendingAlert;
class QarvScript;

class QarvUtilAlert : public QarvRunAlerts {
 public:
  // The pause after saving an ignored number, before the answer is given.
  static constexpr std::chrono::seconds kIgnoreSavePause{1};

  // `showing` is called each time an alert is shown (the engine starts the agent for the
  // console's user from it); may be empty.
  QarvUtilAlert(QarvScript& script, std::function<void()> showing = {}, const Clock& clock = Clock::shared());
  ~QarvUtilAlert() override;

  // QarvRunAlerts
  QarvAlertResult waitForAlert(QarvErrorNumber number, const PlistDict& info, double seconds) override;
  bool displayWithCallback(QarvErrorNumber number, std::function<void(QarvAlertResult)> answered) override;
  bool answerCurrentAlertIf(QarvErrorNumber number, QarvAlertResult result) override;
  void dismissCurrentAlert() override;

  // The interface's answer ('ALRT'). With `uuid`, only the alert of that UUID is answered, and
  // only while it is current; with `ignore`, its number is not shown again. False when nothing
  // was answered.
  bool answerFromInterface(QarvAlertResult result, bool ignore, const std::optional<std::string>& uuid);
  // The current alert for the update dictionary, or nothing.
  std::optional<PlistDict> currentAlertPropertyList() const;
  // Whether the user chose to ignore this number (alert numbers and item error numbers alike).
  bool isIgnored(QarvErrorNumber number) const;

 private:
  void makeCurrent(const std::shared_ptr<QarvPendingAlert>& alert);
  // Clears the slot when it still holds `alert`.
  void withdraw(const std::shared_ptr<QarvPendingAlert>& alert);
  // Clears the slot when it holds `alert` (or anything, for null), then answers it.
  void answer(const std::shared_ptr<QarvPendingAlert>& alert, QarvAlertResult result);
  void saveIgnored(QarvErrorNumber number);

  QarvScript& script_;
  std::function<void()> showing_;
  const Clock& clock_;

  mutable std::mutex mutex_;  // guards current_ and ignored_
  std::shared_ptr<QarvPendingAlert> current_;
  std::set<int> ignored_;
  std::mutex saveMutex_;  // one save of the script at a time
};
