#pragma once
// Asks for a secret on the controlling terminal with echo turned off, so that it shows neither on the
// screen nor in the shell's history or the process's argument list. A signal that ends the program
// while it waits (Ctrl-C, a hang-up) first turns echo back on.
// Owns nothing beyond the call; the command line's thread only. Does not throw.

#include <optional>
#include <string>

class StovanePasswordPrompt {
 public:
  // Shows `prompt` on the terminal `terminal` and reads one line typed there (its line end removed).
  // Nothing when there is no such terminal (no controlling terminal: a script, a pipe, a service).
  static std::optional<std::string> ask(const std::string& prompt, const char* terminal = "/dev/tty");
};
