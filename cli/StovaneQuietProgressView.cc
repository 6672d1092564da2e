/*
 * Writes each note and the run's summary as a line, flushed so it shows at once.
 */
#include "StovaneQuietProgressView.h"

#include <ostream>

void StovaneQuietProgressView::note(const std::string& text) { out_ << text << "\n" << std::flush; }

void StovaneQuietProgressView::finish(const StovaneRunOutcome& outcome) {
  out_ << outcome.summary() << "\n" << std::flush;
}
