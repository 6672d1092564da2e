#pragma once
// Deletes a folder on the destination side once the actions inside it have emptied it. While
// planned, the folder is marked as pending deletion.
//
// Threads and ownership as QarvObjectAction; keepFolder() may be called from the comparison's
// threads while the action waits in the queue.

#include <atomic>

#include "QarvObjectActionDeleteRight.h"

class QarvObjectActionDeleteDirRight : public QarvObjectActionDeleteRight {
 public:
  explicit QarvObjectActionDeleteDirRight(QarvFSObjectInfo* folder);

  // Served with the folder updates, after every copy and move, instead of before them: for a
  // folder that items may yet be moved out of.
  void deleteAfterMoves() { afterMoves_ = true; }
  unsigned weight() const override {
    return afterMoves_ ? QarvActionWeightFolderUpdate : QarvActionWeightFolderDeletion;
  }
  bool isThisActionDoneOnDirectories() const override { return true; }
  QarvFSObjectInfo* getDependentFolder() const override { return getInfoRight(); }
  void cancel() override;

  // Something inside the folder stays (left out by the filters, or not readable): the folder stays
  // with it and is reported as left alone (13000), while the rest of its content is still deleted.
  // Unlike disable(), this does not keep the folder's other items.
  void keepFolder() { kept_ = true; }

 protected:
  void internalRun() override;

 private:
  std::atomic<bool> kept_{false};
  bool afterMoves_ = false;
};
