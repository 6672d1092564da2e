#pragma once
// Deletes a folder on the source side once the actions inside it have emptied it. While planned,
// the folder is marked as pending deletion.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteLeft.h"

class QarvObjectActionDeleteDirLeft : public QarvObjectActionDeleteLeft {
 public:
  explicit QarvObjectActionDeleteDirLeft(QarvFSObjectInfo* folder);

  // Served with the folder updates, after every copy and move, instead of before them: for a
  // folder that items may yet be moved out of.
  void deleteAfterMoves() { afterMoves_ = true; }
  unsigned weight() const override {
    return afterMoves_ ? QarvActionWeightFolderUpdate : QarvActionWeightFolderDeletion;
  }
  bool isThisActionDoneOnDirectories() const override { return true; }
  QarvFSObjectInfo* getDependentFolder() const override { return getInfoLeft(); }
  void cancel() override;

 private:
  bool afterMoves_ = false;
};
