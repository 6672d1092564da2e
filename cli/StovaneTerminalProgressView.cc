/*
 * Draws a run's progress as one terminal line redrawn in place. render() builds the bar and status
 * text cut to width. show() keeps that line and redraws it unless a question is being asked.
 * note() prints text above the bar. finish() leaves the last bar and the outcome summary on
 * screen.
 */
#include "StovaneTerminalProgressView.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "StovaneProgressFormat.h"

std::string StovaneTerminalProgressView::render(const StovaneRunProgress& progress, const StovaneRateMeter& meter,
                                                std::size_t columns) {
  const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
  // The clamp keeps `filled` at most kBarCells, so `kBarCells - filled` cannot wrap around.
  // Example: fraction 0.35 gives floor(7.0) = 7 '#' and 13 '-'.
  const auto filled = static_cast<std::size_t>(std::floor(fraction * kBarCells));
  std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]  ";
  line += StovaneProgressFormat::status(progress, meter);
  // The last column stays free, so a full line never wraps on terminals that wrap eagerly.
  return StovaneProgressFormat::fitted(line, columns > 1 ? columns - 1 : columns);
}

void StovaneTerminalProgressView::show(const PlistDict&, const StovaneRunProgress& progress,
                                       const StovaneRateMeter& meter) {
  // lastLine_ is updated even while asking, so note() and finish() later draw the newest state.
  lastLine_ = render(progress, meter, columns_);
  if (asking_) return;
  clearLine();
  out_ << lastLine_ << std::flush;
}

void StovaneTerminalProgressView::note(const std::string& text) {
  if (!asking_) clearLine();
  out_ << text << "\n";
  if (!asking_) out_ << lastLine_;
  out_ << std::flush;
}

void StovaneTerminalProgressView::finish(const StovaneRunOutcome& outcome) {
  clearLine();
  if (!lastLine_.empty()) out_ << lastLine_ << "\n";
  out_ << outcome.summary() << "\n" << std::flush;
}

// "\r" moves to column 0 and ESC[K erases to the end of the line, so a shorter new line leaves no
// tail of the old one.
void StovaneTerminalProgressView::clearLine() { out_ << "\r\033[K"; }
