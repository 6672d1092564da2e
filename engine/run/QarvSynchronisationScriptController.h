#pragma once
// The script controller of synchronisations: one source folder and the destination are kept alike
// in both directions, so both sides are written, both need room, and what changed on both sides
// since the last run is a conflict the user settles. The comparison asks the messenger about each
// conflict (QarvUtilMessenging::handleConflict); the answer remembered for all conflicts of the run
// is kept here, starting from the script's preset. A stopped run still finishes its folder updates
// (QarvSynchronizeObject), so the synchronisation databases match what was done.
//
// Owns the remembered answer and a reference to the source object. Threads: the run thread; the
// remembered answer belongs to the compare thread while the comparison runs. Throws, besides what
// the base throws: 1000 for a script with more than one source (they would be merged into each
// other), 10000 for a destination disk image kept in a server folder, both before anything is
// compared; 3050 when the source side lacks room.

#include "QarvConflictAnswer.h"
#include "QarvScriptController.h"

class QarvSynchronizeScript;

class QarvSynchronisationScriptController : public QarvScriptController {
 public:
  QarvSynchronisationScriptController(QarvSynchronizeScript& script, bool preview, QarvScriptControllerParts parts);

  void prepare(PreflightQueue& preflights) override;
  // The destination side as the base checks it, then the source side.
  void checkAvailableSize() override;
  std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() override;

 protected:
  std::unique_ptr<QarvRunPreflight> preflightWithSourceAndDestination(QarvFSObjectInfo* source,
                                                                     QarvFSObjectInfo* destination) override;

 private:
  // The source is written as well as read: it is prepared last as a side that is written.
  void setSource(QarvFSObjectInfo* source);

  QarvConflictAnswer conflictChoice_;
  QarvFSObjectRef source_;
};
