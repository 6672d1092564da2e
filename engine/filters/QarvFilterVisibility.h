#pragma once
// Matches items whose visibility is the wanted one: true selects visible items, false invisible ones.

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterVisibility : public QarvFilter {
 public:
  explicit QarvFilterVisibility(bool visible) : visible_(visible) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->isInvisible() != visible_; }

 private:
  bool visible_;
};
