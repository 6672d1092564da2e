#pragma once
// A compiled smart-folder query (docs/smart-folder-queries.md): comparisons of an item's attributes
// with values, joined by "&&", "||", "!" and parentheses. parse() compiles the text; matches()
// tests one item.
//
// Immutable after parse; matches() may run on any thread. parse() throws QarvMDQuerySyntaxError.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QarvMDTextPattern.h"

class QarvMDEntry;

// A query that cannot be compiled: the message names the place (byte offset) and what was expected.
class QarvMDQuerySyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class QarvMDQuery {
 public:
  enum class Attribute {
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
  enum class Operator { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };

  struct Node {
    enum class Kind { And, Or, Not, Compare } kind = Kind::Compare;
    std::vector<std::unique_ptr<Node>> operands;  // And, Or: two or more; Not: one
    Attribute attribute = Attribute::Name;
    Operator op = Operator::Equal;
    std::optional<QarvMDTextPattern> text;  // text attributes
    double number = 0;                      // sizes in bytes, dates in seconds since 1970
  };

  // Compiles `text`; `now` (seconds since 1970) is what "$time" values count from.
  static QarvMDQuery parse(std::string_view text, double now);
  // Every query of `texts` must hold; throws for an empty list as for an empty query.
  static QarvMDQuery parseAll(const std::vector<std::string>& texts, double now);

  bool matches(QarvMDEntry& entry) const;

 private:
  explicit QarvMDQuery(std::unique_ptr<Node> root) : root_(std::move(root)) {}

  std::shared_ptr<const Node> root_;
};
