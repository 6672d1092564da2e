#pragma once
// Matches files of a type identifier or of a type that conforms to it (QarvTypeTable).

#include <string>

#include "QarvFilter.h"
#include "QarvTypeTable.h"

class QarvFilterKindIs : public QarvFilter {
 public:
  explicit QarvFilterKindIs(std::string type) : type_(std::move(type)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return QarvTypeTable::shared().itemConformsTo(*item, type_); }
  bool onlyFilerFiles() const override { return true; }

 private:
  std::string type_;
};
