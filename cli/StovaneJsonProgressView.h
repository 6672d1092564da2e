#pragma once
// The progress of a run for programs: each engine update as one JSON line on standard output, as the
// engine sent it (an update equal to the one before is not repeated), and at the end one line {"outcome": {...}}. Notes (alert questions) go to the
// error stream so that standard output stays JSON. Owns nothing; the follower's thread.

#include <iosfwd>
#include <optional>

#include "StovaneProgressView.h"

class StovaneJsonProgressView : public StovaneProgressView {
 public:
  StovaneJsonProgressView(std::ostream& out, std::ostream& notes) : out_(out), notes_(notes) {}

  void show(const PlistDict& update, const StovaneRunProgress& progress, const StovaneRateMeter& meter) override;
  void note(const std::string& text) override;
  void finish(const StovaneRunOutcome& outcome) override;

 private:
  std::ostream& out_;
  std::ostream& notes_;
  std::optional<PlistDict> last_;
};
