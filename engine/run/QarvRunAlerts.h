#pragma once
// Questions and notices for the user, as the main controller raises them: one alert is current at
// a time; it is answered through the engine's port, dismissed by the engine, or runs out.
//
// Threads: waitForAlert() blocks its caller (the run thread or the main thread); the others are
// called from the message thread and return at once. A callback runs on the thread that answers.
// None of them throws.

#include <cstdint>
#include <functional>

#include "PlistValue.h"
#include "QarvErrorNumber.h"

using QarvAlertResult = std::int32_t;

// Results that are not the user's answer.
inline constexpr QarvAlertResult QarvAlertResultIgnored = 9997;    // the user chose not to see this number again
inline constexpr QarvAlertResult QarvAlertResultDismissed = 9998;  // withdrawn by the engine
inline constexpr QarvAlertResult QarvAlertResultTimedOut = 9999;   // nobody answered in time

class QarvRunAlerts {
 public:
  virtual ~QarvRunAlerts() = default;

  // Shows the alert and blocks until it is answered or `seconds` (nominal, on the shared clock)
  // have passed. An ignored number answers QarvAlertResultIgnored at once.
  virtual QarvAlertResult waitForAlert(QarvErrorNumber number, const PlistDict& info, double seconds) = 0;
  // Shows the alert without blocking; `answered` receives the result. False, and nothing shown,
  // when the user chose to ignore this number.
  virtual bool displayWithCallback(QarvErrorNumber number, std::function<void(QarvAlertResult)> answered) = 0;
  // Answers the current alert with `result` when it is alert `number`; false when another alert
  // or none is current.
  virtual bool answerCurrentAlertIf(QarvErrorNumber number, QarvAlertResult result) = 0;
  // Withdraws the current alert, if any (its waiter or callback receives QarvAlertResultDismissed).
  virtual void dismissCurrentAlert() = 0;
};
