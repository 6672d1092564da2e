#pragma once
// Warnings about the run as a whole (not about one item) that its log keeps beside the results:
// each distinct text once, in the order they came. A warning does not make the run fail; the log
// manager hands the list over with the results under "warnings", where the run's report shows it.
//
// One list per engine process, which serves one run. Threads: any; guarded by a lock. Never throws
// beyond allocation.

#include <mutex>
#include <string>
#include <vector>

class QarvRunWarnings {
 public:
  static QarvRunWarnings& shared();

  // Keeps `text` unless the same text was kept already.
  void add(const std::string& text);
  std::vector<std::string> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};
