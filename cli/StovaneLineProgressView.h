#pragma once
// The progress of a run for a log or a pipe: one plain line each time the run moves on (share done,
// items, current item, paused), with the pace at that moment; nothing while it stands still.
// Owns nothing; the follower's thread.

#include <iosfwd>

#include "StovaneProgressView.h"

class StovaneLineProgressView : public StovaneProgressView {
 public:
  explicit StovaneLineProgressView(std::ostream& out) : out_(out) {}

  void show(const PlistDict& update, const StovaneRunProgress& progress, const StovaneRateMeter& meter) override;
  void note(const std::string& text) override;
  void finish(const StovaneRunOutcome& outcome) override;

 private:
  std::ostream& out_;
  std::string lastMilestone_;
};
