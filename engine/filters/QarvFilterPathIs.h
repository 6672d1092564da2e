#pragma once
// Matches the one item it was made for (isEqualTo), also inside packages. Holds a reference on it.

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterPathIs : public QarvFilter {
 public:
  explicit QarvFilterPathIs(QarvFSObjectRef object) : object_(std::move(object)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return object_->isEqualTo(item); }
  bool worksWithFileWithinPackages() const override { return true; }

 private:
  QarvFSObjectRef object_;
};
