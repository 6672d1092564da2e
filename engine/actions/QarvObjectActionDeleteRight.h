#pragma once
// Deletes an item on the destination side. right: the item; left: none. While planned, the item
// carries the pending-deletion hard-link mark.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteBase.h"

class QarvObjectActionDeleteRight : public QarvObjectActionDeleteBase {
 public:
  explicit QarvObjectActionDeleteRight(QarvFSObjectInfo* item);

  int getTypeId() const override { return QarvActionTypeDeleteRight; }
  std::string copyDisplayedMessage() const override { return "Removing \"%2$@\""; }
  std::string getActionAttributedStringFileName() const override { return "DeleteRight"; }
  unsigned weight() const override { return QarvActionWeightFileDeletion; }
  std::uint64_t sizeDeleted() const override { return getInfoRight() ? getInfoRight()->size() : 0; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::DeletionsOnRight;
  }
  void cancel() override;

 protected:
  void internalRun() override { deleteItem(getInfoRight()); }
};
