#pragma once
// The actions that delete an item. Deleting a folder removes only the folder itself: its content
// is deleted by the actions planned inside it, which run first.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10340 when the item
// cannot be deleted.

#include "QarvObjectAction.h"

class QarvObjectActionDeleteBase : public QarvObjectAction {
 public:
  using QarvObjectAction::QarvObjectAction;

  bool shouldCountInStats() const override { return true; }
  bool isDelete() const override { return true; }

 protected:
  virtual void deleteItem(QarvFSObjectInfo* item);
};
