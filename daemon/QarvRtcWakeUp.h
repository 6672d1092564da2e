#pragma once
// Wake-up through the real-time clock's alarm in sysfs. The kernel keeps one alarm per clock and
// refuses a new one while another is armed, so set() clears the alarm first. Dates are written
// as whole Unix seconds, rounded up so the computer is awake before the timer fires.
// Main thread of the daemon; throws std::system_error naming the file.

#include <string>

#include "QarvDaemonWakeUp.h"

class QarvRtcWakeUp : public QarvDaemonWakeUp {
 public:
  explicit QarvRtcWakeUp(std::string alarmFile = "/sys/class/rtc/rtc0/wakealarm");

  void set(PlistDate date) override;
  void cancel() override;
  std::string describe() const override { return "rtc " + alarmFile_; }

 private:
  void writeAlarm(const std::string& text);

  std::string alarmFile_;
};
