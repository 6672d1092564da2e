#pragma once
// The daemon process: reads its options, makes its managers in their fixed order on the main
// thread, serves the run loop until SIGTERM or SIGINT, then lets the managers save and close
// their sockets and returns the exit status.
//
// Options: --config FILE (a property list: "Mode" = "system" | "user", "Log" = "syslog" | "stderr")
// and --log syslog|stderr, which wins over the file. Main thread only.

#include <string>
#include <vector>

class QarvDaemonApplication {
 public:
  // Returns the process's exit status (0 after a clean stop, 1 when it cannot start, 2 for bad usage).
  static int main(int argc, char** argv);
};
