#pragma once
// Where a followed run is shown: a bar on a terminal, a line per change, or JSON lines.
// Owned by the command that follows the run; called on its thread only. Writing to a stream does
// not throw.

#include <string>

#include "PlistValue.h"
#include "StovaneRateMeter.h"
#include "StovaneRunOutcome.h"
#include "StovaneRunProgress.h"

class StovaneProgressView {
 public:
  virtual ~StovaneProgressView() = default;

  // One engine update, with what was read from it and the pace so far.
  virtual void show(const PlistDict& update, const StovaneRunProgress& progress, const StovaneRateMeter& meter) = 0;
  // A message between updates (an alert's question, a note); may span several lines.
  virtual void note(const std::string& text) = 0;
  // The end of the run.
  virtual void finish(const StovaneRunOutcome& outcome) = 0;
  // Set while a question waits for the user to type an answer, so that a display redrawn in place
  // leaves the typed characters alone.
  virtual void setAsking(bool) {}
};
