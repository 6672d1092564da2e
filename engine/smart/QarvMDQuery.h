#pragma once
// A compiled smart-folder query (docs/smart-folder-queries.md), ready to test the items of a walk:
// parse() compiles the text (QarvMDQueryParser); matches() evaluates the tree for one item, reading
// only the attributes its comparisons name.
//
// Immutable after parse; matches() may run on any thread. parse() throws QarvMDQuerySyntaxError.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QarvMDQueryTree.h"

class QarvMDEntry;

class QarvMDQuery {
 public:
  // Compiles `text`; `now` (seconds since 1970) is what "$time" values count from.
  static QarvMDQuery parse(std::string_view text, double now);
  // Every query of `texts` must hold; throws for an empty list as for an empty query.
  static QarvMDQuery parseAll(const std::vector<std::string>& texts, double now);

  bool matches(QarvMDEntry& entry) const;

 private:
  explicit QarvMDQuery(std::unique_ptr<QarvMDQueryNode> root) : root_(std::move(root)) {}

  std::shared_ptr<const QarvMDQueryNode> root_;
};
