#pragma once
// The process's log lines: syslog under the program's identity ("StovaneEngine", "StovaneDaemon"),
// user facility, warning priority, with the pid, console fallback and an immediate connection;
// or standard error instead (the daemon's "--log stderr"). The text is always passed as data,
// never as a format: file names and exception texts may hold percent signs.
//
// When STOVANE_LOG_FILE names a file, every line is also appended there as
// "<identity>[<pid>]: <text>" so tests can read what several processes logged. The file is made
// with mode 0600 when missing; a test whose processes run as different users creates it first.
//
// Threads: any thread; lines are written whole, one at a time. Never throws.

#include <string>
#include <string_view>

class SystemLog {
 public:
  enum class Destination { Syslog, Stderr };

  // Sets the identity and destination of every later line; main() calls it first.
  static void configure(std::string identity, Destination destination = Destination::Syslog);
  // "syslog" or "stderr"; throws std::invalid_argument for anything else.
  static Destination parseDestination(std::string_view name);

  static void write(std::string_view text);
};
