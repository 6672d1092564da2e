#pragma once
// Creates a folder of a given name on the destination side, with the attributes of a source
// folder when there is one. Roles as QarvObjectActionCreateDirRight; the source folder may be
// missing. The interface shows the new name as the destination's name.
//
// Threads and ownership as QarvObjectAction.

#include <string>

#include "QarvObjectActionCreateDirRight.h"

class QarvObjectActionCreateDirRightAndRename : public QarvObjectActionCreateDirRight {
 public:
  QarvObjectActionCreateDirRightAndRename(QarvFSObjectInfo* sourceFolder, QarvFSObjectInfo* destinationParent,
                                          QarvFSObjectInfo* folderToCreate, std::string newName)
      : QarvObjectActionCreateDirRight(sourceFolder, destinationParent, folderToCreate), newName_(std::move(newName)) {}

  PlistDict copyPropertyListValue() const override;

 protected:
  void internalRun() override;

 private:
  std::string newName_;
};
