#pragma once
// What the main controller writes into the run's statistics itself: the number of planned actions
// once a preview's table is complete. Everything else is counted by the parts that do the work.
//
// Owned by the main controller for the life of the run. Threads: any. Does not throw.

#include <cstdint>

class QarvRunStatistics {
 public:
  virtual ~QarvRunStatistics() = default;

  virtual void setNumberOfActions(std::uint64_t count) = 0;
};
