#pragma once
// Finds the system's other programs (StovaneDaemon, StovaneEngine) for the command line: the folder
// named by STOVANE_LIBEXEC, then beside this program, then the build tree's layout, then the
// installed folder. Any thread; throws std::runtime_error naming the places searched.

#include <string>

class StovaneProgramLocator {
 public:
  static std::string find(const std::string& program);
};
