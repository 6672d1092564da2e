#pragma once
// Power actions through systemd: "systemctl suspend" or "systemctl poweroff", started from an
// argument list with a fixed environment (never through a shell). The program runs on its own;
// the daemon's loop reaps it and logs an unsuccessful end.
//
// Owns the programs it started until they end. Main thread of the daemon (the loop's thread);
// carryOut() throws std::system_error naming the program when it cannot be started.

#include <sys/types.h>

#include <map>
#include <string>

#include "ChildProcess.h"
#include "QarvDaemonPower.h"
#include "RunLoop.h"

class QarvSystemdPower : public QarvDaemonPower {
 public:
  explicit QarvSystemdPower(RunLoop& loop, std::string systemctl = "/usr/bin/systemctl");
  ~QarvSystemdPower() override;

  void carryOut(Action action) override;
  std::string describe() const override { return "systemd " + systemctl_; }

 private:
  void ended(const RunLoop::ChildExit& exit);

  RunLoop& loop_;
  std::string systemctl_;
  struct Started {
    ChildProcess process;
    RunLoop::SourceId exitSource;
    std::string command;
  };
  std::map<pid_t, Started> started_;
};
