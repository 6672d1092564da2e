#pragma once
// The actions that move an item to a new place on its own side (a rename or a move found by the
// synchronisation). left: the item to move; right: the object of its new place, whose parent and
// name give the target. Once moved, right is the moved item. A move never replaces what is at
// its target: an item that appeared there since planning stays, and the move fails with 10380.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectAction.h"

class QarvObjectActionMoveBase : public QarvObjectAction {
 public:
  QarvObjectActionMoveBase(QarvFSObjectInfo* item, QarvFSObjectInfo* newPlace) : QarvObjectAction(item, newPlace) {}

  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnLeft;
  }

 protected:
  void internalRun() override;
};
