#pragma once
// A display for commands that act on a run rather than watch it: no progress, only notes (alert
// questions) and the outcome, one line each. Owns nothing; the command's thread.

#include <iosfwd>

#include "StovaneProgressView.h"

class StovaneQuietProgressView : public StovaneProgressView {
 public:
  explicit StovaneQuietProgressView(std::ostream& out) : out_(out) {}

  void show(const PlistDict&, const StovaneRunProgress&, const StovaneRateMeter&) override {}
  void note(const std::string& text) override;
  void finish(const StovaneRunOutcome& outcome) override;

 private:
  std::ostream& out_;
};
