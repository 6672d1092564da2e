#pragma once
// Deletes a folder on the destination side once the actions inside it have emptied it. While
// planned, the folder is marked as pending deletion.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteRight.h"

class QarvObjectActionDeleteDirRight : public QarvObjectActionDeleteRight {
 public:
  explicit QarvObjectActionDeleteDirRight(QarvFSObjectInfo* folder);

  unsigned weight() const override { return QarvActionWeightFolderDeletion; }
  bool isThisActionDoneOnDirectories() const override { return true; }
  QarvFSObjectInfo* getDependentFolder() const override { return getInfoRight(); }
  void cancel() override;
};
