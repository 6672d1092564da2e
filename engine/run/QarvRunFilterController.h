#pragma once
// The script's filters as the main controller prepares them before the preflights run.
//
// Owned by the main controller; created on the run thread. prepareDMGFilter() throws
// QarvCopyObjectException (1000) when a filter entry of the script is invalid.

class QarvRunFilterController {
 public:
  virtual ~QarvRunFilterController() = default;

  // Excludes the disk images the run itself makes from what the preflights compare.
  virtual void prepareDMGFilter() = 0;
};
