#pragma once
// Deletes a folder on the source side once the actions inside it have emptied it. While planned,
// the folder is marked as pending deletion.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteLeft.h"

class QarvObjectActionDeleteDirLeft : public QarvObjectActionDeleteLeft {
 public:
  explicit QarvObjectActionDeleteDirLeft(QarvFSObjectInfo* folder);

  unsigned weight() const override { return QarvActionWeightFolderDeletion; }
  bool isThisActionDoneOnDirectories() const override { return true; }
  QarvFSObjectInfo* getDependentFolder() const override { return getInfoLeft(); }
  void cancel() override;
};
