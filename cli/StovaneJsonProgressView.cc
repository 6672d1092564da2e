/*
 * Writes each engine update that differs from the one before as one flushed JSON line, notes to
 * the separate notes stream, and the outcome wrapped under "outcome" last.
 */
#include "StovaneJsonProgressView.h"

#include <ostream>

#include "StovaneJsonWriter.h"

void StovaneJsonProgressView::show(const PlistDict& update, const StovaneRunProgress&, const StovaneRateMeter&) {
  // last_ starts empty, so the first update is always written; the progress and meter arguments
  // are not used.
  if (last_ == update) return;
  last_ = update;
  out_ << StovaneJsonWriter::toJson(PlistValue(update)) << "\n" << std::flush;
}

void StovaneJsonProgressView::note(const std::string& text) { notes_ << text << "\n" << std::flush; }

void StovaneJsonProgressView::finish(const StovaneRunOutcome& outcome) {
  out_ << StovaneJsonWriter::toJson(PlistValue(PlistDict{{"outcome", outcome.toPlist()}})) << "\n" << std::flush;
}
