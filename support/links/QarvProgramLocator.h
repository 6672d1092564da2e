#pragma once
// Finds the system's other programs (StovaneDaemon, StovaneEngine) for the command line and the
// daemon: the folder named by STOVANE_LIBEXEC, then beside this program, then the build tree's
// layout, then libexec/stovane beside bin/, then the folder the build installs to. Any thread;
// throws std::runtime_error naming the places searched.

#include <string>

class QarvProgramLocator {
 public:
  static std::string find(const std::string& program);
};
