/*
 * Prints a status line only when the formatted milestone of the progress differs from the last one
 * printed, so repeated updates at the same point print nothing. Notes and the final summary go to
 * the same stream.
 */
#include "StovaneLineProgressView.h"

#include <ostream>

#include "StovaneProgressFormat.h"

void StovaneLineProgressView::show(const PlistDict&, const StovaneRunProgress& progress,
                                   const StovaneRateMeter& meter) {
  std::string milestone = StovaneProgressFormat::milestone(progress);
  // lastMilestone_ starts empty, so the first update prints unless its milestone is empty too.
  if (milestone == lastMilestone_) return;
  lastMilestone_ = std::move(milestone);
  out_ << StovaneProgressFormat::status(progress, meter) << "\n" << std::flush;
}

void StovaneLineProgressView::note(const std::string& text) { out_ << text << "\n" << std::flush; }

void StovaneLineProgressView::finish(const StovaneRunOutcome& outcome) {
  out_ << outcome.summary() << "\n" << std::flush;
}
