#pragma once
// The progress of a run as one bar line redrawn in place on a terminal:
// "[#######-------------]  35%  2/5 items  105.0 MiB of 300.0 MiB  52.3 MiB/s  0:03 left  Copy ...",
// cut to the terminal's width. Notes are printed above the bar, which is then drawn again; while a
// question waits for an answer the bar is not redrawn, so the answer can be typed.
// Owns nothing; the follower's thread.

#include <iosfwd>

#include "StovaneProgressView.h"

class StovaneTerminalProgressView : public StovaneProgressView {
 public:
  static constexpr std::size_t kBarCells = 20;

  // `columns`: the terminal's width.
  StovaneTerminalProgressView(std::ostream& out, std::size_t columns) : out_(out), columns_(columns) {}

  // The bar line for a state of the run (without the carriage return), `columns` wide at most.
  static std::string render(const StovaneRunProgress& progress, const StovaneRateMeter& meter, std::size_t columns);

  void show(const PlistDict& update, const StovaneRunProgress& progress, const StovaneRateMeter& meter) override;
  void note(const std::string& text) override;
  void finish(const StovaneRunOutcome& outcome) override;
  void setAsking(bool asking) override { asking_ = asking; }

 private:
  void clearLine();

  std::ostream& out_;
  std::size_t columns_;
  std::string lastLine_;
  bool asking_ = false;
};
