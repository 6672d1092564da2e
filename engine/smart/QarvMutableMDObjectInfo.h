#pragma once
// A smart folder given by a list of predicates that must all hold (each in the query syntax of
// QarvMDObjectInfo, joined with "and"). Results are met from the least recently modified on, so the
// conflict option 0 keeps the oldest of the results that share a name. No predicate at all is no
// query: the listing fails with 2003 like an unparsable one.
//
// Ownership and threads: see QarvMDObjectInfo. getDirectoryContent throws 2003.

#include "QarvMDObjectInfo.h"

class QarvMutableMDObjectInfo : public QarvMDObjectInfo {
 public:
  QarvMutableMDObjectInfo(std::vector<std::string> predicates, std::vector<std::string> scopes,
                          QarvMDObjectInfoConflictOptions conflict, QarvMDSearchSettings searchSettings)
      : QarvMDObjectInfo("", std::move(scopes), conflict, std::move(searchSettings)),
        predicate(std::move(predicates)) {}

 protected:
  QarvMDQuery compileQuery(double now) const override;
  bool oldestFirst() const override { return true; }

 private:
  const std::vector<std::string> predicate;
};
