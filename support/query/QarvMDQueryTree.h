#pragma once
// The compiled form of a smart-folder query (docs/smart-folder-queries.md): comparisons of an item's
// attributes with values, joined by "and", "or" and "not". QarvMDQueryParser builds it; the engine
// evaluates it. Plain values; immutable once built.

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "QarvMDTextPattern.h"

// A query that cannot be compiled: the message names the place (byte offset) and what was expected.
class QarvMDQuerySyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class QarvMDQueryAttribute {
  Name,
  Path,
  Size,
  ModificationDate,
  CreationDate,
  LastUsedDate,
  ContentType,
  ContentTypeTree,
  Kind,
  Tags,
  Comment
};

enum class QarvMDQueryOperator { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };

struct QarvMDQueryNode {
  enum class Kind { And, Or, Not, Compare } kind = Kind::Compare;
  std::vector<std::unique_ptr<QarvMDQueryNode>> operands;  // And, Or: two or more; Not: one
  QarvMDQueryAttribute attribute = QarvMDQueryAttribute::Name;
  QarvMDQueryOperator op = QarvMDQueryOperator::Equal;
  std::optional<QarvMDTextPattern> text;  // text attributes
  double number = 0;                      // sizes in bytes, dates in seconds since 1970
};
