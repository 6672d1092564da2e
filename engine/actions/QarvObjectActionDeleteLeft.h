#pragma once
// Deletes an item on the source side. left: the item; right: none. While planned, the item
// carries the pending-deletion hard-link mark.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteBase.h"

class QarvObjectActionDeleteLeft : public QarvObjectActionDeleteBase {
 public:
  explicit QarvObjectActionDeleteLeft(QarvFSObjectInfo* item);

  int getTypeId() const override { return QarvActionTypeDeleteLeft; }
  std::string copyDisplayedMessage() const override { return "Removing \"%1$@\""; }
  std::string getActionAttributedStringFileName() const override { return "DeleteLeft"; }
  unsigned weight() const override { return QarvActionWeightFileDeletion; }
  bool isToRight() const override { return false; }
  std::uint64_t sizeDeleted() const override { return getInfoLeft() ? getInfoLeft()->size() : 0; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::DeletionsOnLeft;
  }
  void cancel() override;

 protected:
  void internalRun() override { deleteItem(getInfoLeft()); }
};
