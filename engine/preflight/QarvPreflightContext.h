#pragma once
// What a comparison needs of the run it belongs to: the action queue it files into, the run's
// flags, the statistics it counts scanned items in, how planned actions are announced, and the
// script's choices that shape the walk. The script controller fills it; it outlives the
// preflights.
//
// Threads: read by every preflight thread; the referenced parts guard themselves. No behaviour.

#include <functional>

#include "QarvConflictAnswer.h"

class QarvActionQueue;
class QarvFSObjectInfo;
class QarvObjectAction;
class QarvRunControl;
class QarvUtilFilterController;
class QarvUtilStatistics;

struct QarvPreflightContext {
  QarvActionQueue& queue;
  QarvRunControl& control;
  // May be null: nothing is counted.
  QarvUtilStatistics* statistics = nullptr;
  // Called for every filed action, on the thread that files it; may be empty.
  std::function<void(QarvObjectAction&)> announce;
  // A source folder becomes a folder of its own name in the destination (else its content goes
  // straight into the destination).
  bool createSourceSubfolders = true;
  // Aliases met are resolved before they are compared.
  bool resolveAliases = false;
  // The run's filters, asked about every item below the roots before anything is decided about
  // it. Null: every item takes part.
  QarvUtilFilterController* filters = nullptr;
  // Asks how a synchronisation conflict between `left` and `right` (one of them may be missing) is
  // settled; blocks the calling compare thread while the user is asked. Empty: every conflict stays
  // undecided.
  std::function<QarvConflictAnswer(QarvFSObjectInfo* left, QarvFSObjectInfo* right)> askConflict = {};
};
