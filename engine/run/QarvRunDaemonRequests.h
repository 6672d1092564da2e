#pragma once
// What a finished run asks of the daemon on the user's behalf, as the script's after-run choice
// says: put the computer to sleep, shut it down, or start another script once this one has ended.
// The daemon carries them out (it has the rights the engine lacks) after the run has reported.
//
// Threads: the run thread. Implementations throw std::exception when the daemon cannot be reached.

#include <string>

class QarvRunDaemonRequests {
 public:
  virtual ~QarvRunDaemonRequests() = default;

  virtual void sleepComputer() = 0;
  virtual void shutdownComputer() = 0;
  // `scriptURL` is the "file://" URL of the script file to run next.
  virtual void launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL) = 0;
};
