#pragma once
// Reads the text of one smart-folder query into the tree QarvMDQuery evaluates. Grammar:
//   expression := term ( "||" term )* ;  term := factor ( "&&" factor )*
//   factor := "!" factor | "(" expression ")" | attribute operator value
//   value := quoted text with modifiers [cdw]* | number | $time.now[(s)] | $time.today[(d)]
//            | $time.this_week[(w)] | $time.iso(YYYY-MM-DD[THH:MM:SS[Z]])
// An attribute takes values of its own type only: text for names, paths, types, kinds, tags and
// comments, numbers for sizes, times for dates.
//
// One parser per text, on one thread; parse() throws QarvMDQuerySyntaxError.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QarvMDQueryTree.h"

class QarvMDQueryParser {
 public:
  using NodePtr = std::unique_ptr<QarvMDQueryNode>;

  // `now` (seconds since 1970) is what "$time" values count from.
  QarvMDQueryParser(std::string_view text, double now) : text_(text), now_(now) {}

  NodePtr parse();
  // Every text must hold: their trees joined by "and". No text at all is refused like an empty one.
  static NodePtr parseAll(const std::vector<std::string>& texts, double now);

 private:

  NodePtr expression();
  NodePtr term();
  NodePtr factor();
  NodePtr comparison();
  void textValue(QarvMDQueryNode& node);
  double numberValue();
  double timeValue();
  double timeArgument(double unit);

  void skipSpace();
  bool accept(std::string_view token);
  [[noreturn]] void fail(std::string_view expected) const;

  std::string_view text_;
  double now_;
  std::size_t at_ = 0;
};
