/*
 * Parses a query in the metadata-query style into a tree of And, Or, Not and comparison nodes by
 * recursive descent, with one cursor at_ that each step moves forward. expression handles "||",
 * term "&&", factor "!" and parentheses, and comparison reads an attribute, an operator and a
 * value whose form the attribute's type picks. Times become seconds against the now given to the
 * parser, and any error throws QarvMDQuerySyntaxError naming the byte offset.
 */
#include "QarvMDQueryParser.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

using Attribute = QarvMDQueryAttribute;
using Operator = QarvMDQueryOperator;
using Node = QarvMDQueryNode;

enum class ValueType { Text, Number, Time };

struct AttributeName {
  std::string_view name;
  Attribute attribute;
  ValueType type;
};

// Several names map to the same attribute, and the type decides which value parser comparison
// calls; a name not listed here is a syntax error.
constexpr AttributeName kAttributes[] = {
    {"kMDItemFSName", Attribute::Name, ValueType::Text},
    {"kMDItemDisplayName", Attribute::Name, ValueType::Text},
    {"kMDItemPath", Attribute::Path, ValueType::Text},
    {"kMDItemFSSize", Attribute::Size, ValueType::Number},
    {"kMDItemLogicalSize", Attribute::Size, ValueType::Number},
    {"kMDItemContentModificationDate", Attribute::ModificationDate, ValueType::Time},
    {"kMDItemFSContentChangeDate", Attribute::ModificationDate, ValueType::Time},
    {"kMDItemContentCreationDate", Attribute::CreationDate, ValueType::Time},
    {"kMDItemFSCreationDate", Attribute::CreationDate, ValueType::Time},
    {"kMDItemLastUsedDate", Attribute::LastUsedDate, ValueType::Time},
    {"kMDItemContentType", Attribute::ContentType, ValueType::Text},
    {"kMDItemContentTypeTree", Attribute::ContentTypeTree, ValueType::Text},
    {"kMDItemKind", Attribute::Kind, ValueType::Text},
    {"kMDItemUserTags", Attribute::Tags, ValueType::Text},
    {"kMDItemFinderComment", Attribute::Comment, ValueType::Text},
    {"kMDItemComment", Attribute::Comment, ValueType::Text},
};

// Local midnight `days` days after the day of `now`, `weekStart` moving first back to that week's Monday.
double localMidnight(double now, long days, bool weekStart) {
  // The seconds are floored before localtime_r, and mktime later normalises out-of-range days, so
  // adding to or subtracting from tm_mday crosses month and year ends.
  const auto whole = static_cast<std::time_t>(std::floor(now));
  struct tm local {};
  localtime_r(&whole, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // tm_wday counts from Sunday as 0, so (wday + 6) % 7 is the number of days since Monday: Sunday
  // steps back 6, Wednesday 2, Monday 0.
  if (weekStart) local.tm_mday -= (local.tm_wday + 6) % 7;
  local.tm_mday += static_cast<int>(days);
  local.tm_isdst = -1;
  return static_cast<double>(std::mktime(&local));
}

}  // namespace

QarvMDQueryParser::NodePtr QarvMDQueryParser::parseAll(const std::vector<std::string>& texts, double now) {
  // A single text keeps its own tree with no And around it; an empty list parses an empty query,
  // which fails for lack of an attribute.
  if (texts.size() == 1) return QarvMDQueryParser(texts.front(), now).parse();
  if (texts.empty()) return QarvMDQueryParser("", now).parse();
  auto all = std::make_unique<Node>();
  all->kind = Node::Kind::And;
  for (const std::string& text : texts) all->operands.push_back(QarvMDQueryParser(text, now).parse());
  return all;
}

QarvMDQueryParser::NodePtr QarvMDQueryParser::parse() {
  NodePtr root = expression();
  skipSpace();
  // Anything left after the top-level expression, such as an unmatched ")", is an error rather
  // than being ignored.
  if (at_ != text_.size()) fail("\"&&\", \"||\" or the end of the query");
  return root;
}

void QarvMDQueryParser::skipSpace() {
  while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
}

bool QarvMDQueryParser::accept(std::string_view token) {
  skipSpace();
  // substr clamps at the end of the text, so a token longer than what is left never matches.
  if (text_.substr(at_, token.size()) != token) return false;
  at_ += token.size();
  return true;
}

void QarvMDQueryParser::fail(std::string_view expected) const {
  std::string message = "query syntax error at byte " + std::to_string(at_) + ": expected " + std::string(expected);
  if (at_ < text_.size()) message += " before \"" + std::string(text_.substr(at_, 20)) + "\"";
  throw QarvMDQuerySyntaxError(message);
}

QarvMDQueryParser::NodePtr QarvMDQueryParser::expression() {
  NodePtr left = term();
  // "||" binds looser than "&&", and a chain is flattened: "a || b || c" becomes one Or with three
  // operands.
  if (!accept("||")) return left;
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Or;
  node->operands.push_back(std::move(left));
  do node->operands.push_back(term());
  while (accept("||"));
  return node;
}

QarvMDQueryParser::NodePtr QarvMDQueryParser::term() {
  NodePtr left = factor();
  if (!accept("&&")) return left;
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::And;
  node->operands.push_back(std::move(left));
  do node->operands.push_back(factor());
  while (accept("&&"));
  return node;
}

QarvMDQueryParser::NodePtr QarvMDQueryParser::factor() {
  skipSpace();
  // "!" alone negates; "!=" never starts a factor.
  if (at_ < text_.size() && text_[at_] == '!' && text_.substr(at_, 2) != "!=") {
    ++at_;
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::Not;
    node->operands.push_back(factor());
    return node;
  }
  if (accept("(")) {
    NodePtr inner = expression();
    if (!accept(")")) fail("\")\"");
    return inner;
  }
  return comparison();
}

QarvMDQueryParser::NodePtr QarvMDQueryParser::comparison() {
  skipSpace();
  const std::size_t start = at_;
  while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
  const std::string_view name = text_.substr(start, at_ - start);
  const AttributeName* known = nullptr;
  for (const AttributeName& candidate : kAttributes)
    if (candidate.name == name) known = &candidate;
  if (!known) {
    // The cursor goes back to the name's start so the message points at the unknown word, not
    // after it.
    at_ = start;
    fail(name.empty() ? "an attribute, \"!\" or \"(\"" : "a known attribute");
  }
  auto node = std::make_unique<Node>();
  node->attribute = known->attribute;
  // Two-character operators are tried before "<" and ">", otherwise "<=" would be read as "<"
  // followed by a stray "=".
  static constexpr std::pair<std::string_view, Operator> kOperators[] = {
      {"==", Operator::Equal},      {"!=", Operator::NotEqual},      {"<=", Operator::LessOrEqual},
      {">=", Operator::GreaterOrEqual}, {"<", Operator::Less},     {">", Operator::Greater}};
  bool found = false;
  for (const auto& [token, op] : kOperators) {
    if (accept(token)) {
      node->op = op;
      found = true;
      break;
    }
  }
  if (!found) fail("a comparison operator (== != < > <= >=)");
  switch (known->type) {
    case ValueType::Text: textValue(*node); break;
    case ValueType::Number: node->number = numberValue(); break;
    case ValueType::Time: node->number = timeValue(); break;
  }
  return node;
}

void QarvMDQueryParser::textValue(Node& node) {
  skipSpace();
  if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) fail("a quoted text");
  const char quote = text_[at_++];
  std::string pattern;
  for (;;) {
    if (at_ >= text_.size()) fail("the closing quote");
    const char c = text_[at_++];
    if (c == quote) break;
    // A backslash takes the next character as it is, so a quote can stand inside the quotes:
    // 'it\'s' yields it's.
    if (c == '\\') {
      if (at_ >= text_.size()) fail("a character after \"\\\"");
      const char escaped = text_[at_++];
      if (escaped == '*') pattern += '\\';  // stays a literal star for the pattern
      pattern += escaped;
      continue;
    }
    pattern += c;
  }
  QarvMDTextPattern::Modifiers modifiers;
  // Modifier letters must follow the closing quote directly, as in "foo"cd; any other letter
  // fails, and a non-letter ends them.
  while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) {
    switch (text_[at_]) {
      case 'c': modifiers.caseInsensitive = true; break;
      case 'd': modifiers.diacriticInsensitive = true; break;
      case 'w': modifiers.wordBased = true; break;
      default: fail("the modifiers c, d or w");
    }
    ++at_;
  }
  node.text.emplace(pattern, modifiers);
}

double QarvMDQueryParser::numberValue() {
  skipSpace();
  const std::size_t start = at_;
  if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) ++at_;
  bool digits = false, dot = false;
  // An optional sign, then digits with at most one dot; at least one digit is needed, so ".5"
  // reads 0.5 while "-" or "." fail, and in "1.2.3" the second dot ends the number.
  while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || (!dot && text_[at_] == '.'))) {
    if (text_[at_] == '.') dot = true;
    else digits = true;
    ++at_;
  }
  if (!digits) {
    at_ = start;
    fail("a number");
  }
  return std::stod(std::string(text_.substr(start, at_ - start)));
}

double QarvMDQueryParser::timeArgument(double unit) {
  // The argument is optional and counts units: $time.now(-3600) is an hour before now,
  // $time.today(-1) yesterday's midnight, $time.this_week(1) next Monday's midnight.
  if (!accept("(")) return 0;
  const double count = numberValue();
  if (!accept(")")) fail("\")\"");
  return count * unit;
}

double QarvMDQueryParser::timeValue() {
  skipSpace();
  if (accept("$time.now")) return now_ + timeArgument(1);
  // The count is cut to whole days, so $time.today(1.5) is tomorrow's midnight and
  // $time.this_week(0.5) lands three days after this Monday.
  if (accept("$time.today")) return localMidnight(now_, static_cast<long>(timeArgument(1)), false);
  if (accept("$time.this_week")) return localMidnight(now_, static_cast<long>(timeArgument(7)), true);
  if (accept("$time.iso(")) {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ')') ++at_;
    const std::string stamp(text_.substr(start, at_ - start));
    if (!accept(")")) fail("\")\"");
    struct tm when {};
    char zone = 0;
    int fields = std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d%c", &when.tm_year, &when.tm_mon, &when.tm_mday,
                             &when.tm_hour, &when.tm_min, &when.tm_sec, &zone);
    // Three fields mean a date at local midnight, six a local time, seven only with a trailing Z,
    // read as UTC through timegm; four, five, or any other trailing character fail.
    if (fields != 3 && fields != 6 && !(fields == 7 && zone == 'Z')) {
      at_ = start;
      fail("a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[Z]");
    }
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    when.tm_isdst = -1;
    return static_cast<double>(zone == 'Z' ? timegm(&when) : std::mktime(&when));
  }
  fail("a time ($time.now, $time.today, $time.this_week or $time.iso)");
}
