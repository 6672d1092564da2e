#include "QarvUtilAlert.h"

#include "QarvIgnoredErrors.h"
#include "QarvPendingAlert.h"
#include "QarvScript.h"

QarvUtilAlert::QarvUtilAlert(QarvScript& script, std::function<void()> showing, const Clock& clock)
    : script_(script), showing_(std::move(showing)), clock_(clock), ignored_(script.ignoredErrorCodesIndexes()) {}

QarvUtilAlert::~QarvUtilAlert() = default;

QarvAlertResult QarvUtilAlert::waitForAlert(QarvErrorNumber number, const PlistDict& info, double seconds) {
  if (isIgnored(number)) return QarvAlertResultIgnored;
  auto alert = std::make_shared<QarvPendingAlert>(number, info);
  makeCurrent(alert);
  const auto realWait = clock_.scaled(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
  const double wallNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const PlistDate deadline = PlistDate::fromUnix(wallNow + std::chrono::duration<double>(realWait).count());
  const QarvAlertResult result = alert->wait(realWait, deadline);
  withdraw(alert);
  return result;
}

bool QarvUtilAlert::displayWithCallback(QarvErrorNumber number, std::function<void(QarvAlertResult)> answered) {
  if (isIgnored(number)) return false;
  auto alert = std::make_shared<QarvPendingAlert>(number, PlistDict{});
  alert->setCallback(std::move(answered));
  makeCurrent(alert);
  return true;
}

bool QarvUtilAlert::answerCurrentAlertIf(QarvErrorNumber number, QarvAlertResult result) {
  std::shared_ptr<QarvPendingAlert> alert;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->number() != number) return false;
    alert = current_;
  }
  answer(alert, result);
  return true;
}

void QarvUtilAlert::dismissCurrentAlert() {
  std::shared_ptr<QarvPendingAlert> alert;
  {
    std::lock_guard lock(mutex_);
    alert = current_;
  }
  if (alert) answer(alert, QarvAlertResultDismissed);
}

bool QarvUtilAlert::answerFromInterface(QarvAlertResult result, bool ignore, const std::optional<std::string>& uuid) {
  std::shared_ptr<QarvPendingAlert> alert;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || (uuid && *uuid != current_->uuid())) return false;
    alert = current_;
  }
  if (ignore) {
    saveIgnored(alert->number());
    clock_.sleepFor(kIgnoreSavePause);
  }
  answer(alert, result);
  return true;
}

std::optional<PlistDict> QarvUtilAlert::currentAlertPropertyList() const {
  std::shared_ptr<QarvPendingAlert> alert;
  {
    std::lock_guard lock(mutex_);
    alert = current_;
  }
  if (!alert) return std::nullopt;
  return alert->copyPropertyListValue();
}

bool QarvUtilAlert::isIgnored(QarvErrorNumber number) const {
  std::lock_guard lock(mutex_);
  return ignored_.contains(static_cast<int>(number));
}

void QarvUtilAlert::makeCurrent(const std::shared_ptr<QarvPendingAlert>& alert) {
  {
    std::lock_guard lock(mutex_);
    current_ = alert;
  }
  if (showing_) showing_();
}

void QarvUtilAlert::withdraw(const std::shared_ptr<QarvPendingAlert>& alert) {
  std::lock_guard lock(mutex_);
  if (current_ == alert) current_.reset();
}

// The slot is cleared before the answer, so that a callback may raise the next alert.
void QarvUtilAlert::answer(const std::shared_ptr<QarvPendingAlert>& alert, QarvAlertResult result) {
  withdraw(alert);
  alert->answer(result);
}

void QarvUtilAlert::saveIgnored(QarvErrorNumber number) {
  {
    std::lock_guard lock(saveMutex_);
    QarvIgnoredErrors::setIgnored(script_, number, true);
  }
  std::lock_guard lock(mutex_);
  ignored_.insert(static_cast<int>(number));
}
