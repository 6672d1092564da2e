/*
 * Evaluates a parsed query tree against one entry. And and Or nodes stop at the first operand that
 * decides them, Not inverts its operand, and Compare leaves dispatch on the attribute to a text,
 * number or multi-valued test. The entry is read only for the attributes that the comparisons
 * reached name. QarvMDQueryParser does the parsing, the query keeps the resulting root, and
 * evaluate walks it recursively for each entry.
 */
#include "QarvMDQuery.h"

#include "QarvMDEntry.h"
#include "QarvMDQueryParser.h"

namespace {

using Node = QarvMDQueryNode;
using Operator = QarvMDQueryOperator;
using Attribute = QarvMDQueryAttribute;

// Turns a three-way order (negative, zero or positive) into the operator's verdict. For example,
// Less holds for -1 and fails for 0. An operator value outside the switch yields false.
bool ordered(Operator op, int order) {
  switch (op) {
    case Operator::Equal: return order == 0;
    case Operator::NotEqual: return order != 0;
    case Operator::Less: return order < 0;
    case Operator::Greater: return order > 0;
    case Operator::LessOrEqual: return order <= 0;
    case Operator::GreaterOrEqual: return order >= 0;
  }
  return false;
}

// One value against a text: "==" and "!=" match the pattern, the others order the texts.
bool textHolds(const Node& node, std::string_view value) {
  if (node.op == Operator::Equal) return node.text->matches(value);
  if (node.op == Operator::NotEqual) return !node.text->matches(value);
  // The sign that text->compare() returns for the stored text and this value decides the ordering
  // operators.
  return ordered(node.op, node.text->compare(value));
}

// A multi-valued attribute: "!=" holds when no value equals, any other test when one value passes.
template <class Values>
bool anyTextHolds(const Node& node, const Values& values) {
  // For "!=", one matching value is enough to fail: tags {a, b} with "!= a" fail. With an empty
  // list, "!=" holds and every other test fails.
  if (node.op == Operator::NotEqual) {
    for (const auto& value : values)
      if (node.text->matches(value)) return false;
    return true;
  }
  for (const auto& value : values)
    if (textHolds(node, value)) return true;
  return false;
}

// A missing attribute passes only "!=".
template <class Number>
bool numberHolds(const Node& node, const std::optional<Number>& value) {
  if (!value) return node.op == Operator::NotEqual;
  // Integral sizes and dates are widened to double to meet the parsed number. For example, size
  // 100 against 50 gives order 1, so ">" holds.
  const double v = static_cast<double>(*value);
  return ordered(node.op, v < node.number ? -1 : v > node.number ? 1 : 0);
}

bool compare(const Node& node, QarvMDEntry& entry) {
  switch (node.attribute) {
    case Attribute::Name: return textHolds(node, entry.name());
    case Attribute::Path: return textHolds(node, entry.path());
    case Attribute::Size: return numberHolds(node, entry.size());
    case Attribute::ModificationDate: return numberHolds(node, entry.modificationDate());
    case Attribute::CreationDate: return numberHolds(node, entry.creationDate());
    case Attribute::LastUsedDate: return numberHolds(node, entry.lastUsedDate());
    case Attribute::ContentType: return textHolds(node, entry.contentType());
    case Attribute::ContentTypeTree: return anyTextHolds(node, entry.contentTypeTree());
    case Attribute::Kind: return textHolds(node, entry.kind());
    case Attribute::Tags: return anyTextHolds(node, entry.tags());
    case Attribute::Comment: {
      const std::optional<std::string>& comment = entry.comment();
      // A missing comment behaves like a missing number: only "!=" passes.
      if (!comment) return node.op == Operator::NotEqual;
      return textHolds(node, *comment);
    }
  }
  return false;
}

// An And node with no operands holds and an Or node with no operands fails. Not reads front(), so
// it needs at least one operand.
bool evaluate(const Node& node, QarvMDEntry& entry) {
  switch (node.kind) {
    case Node::Kind::And:
      for (const auto& operand : node.operands)
        if (!evaluate(*operand, entry)) return false;
      return true;
    case Node::Kind::Or:
      for (const auto& operand : node.operands)
        if (evaluate(*operand, entry)) return true;
      return false;
    case Node::Kind::Not: return !evaluate(*node.operands.front(), entry);
    case Node::Kind::Compare: return compare(node, entry);
  }
  return false;
}

}  // namespace

// `now` is handed to the parser, so relative times are fixed when the query is compiled, not when
// it is matched.
QarvMDQuery QarvMDQuery::parse(std::string_view text, double now) {
  return QarvMDQuery(QarvMDQueryParser(text, now).parse());
}

QarvMDQuery QarvMDQuery::parseAll(const std::vector<std::string>& texts, double now) {
  return QarvMDQuery(QarvMDQueryParser::parseAll(texts, now));
}

// root_ is set only through the private constructor that parse and parseAll use.
bool QarvMDQuery::matches(QarvMDEntry& entry) const { return evaluate(*root_, entry); }
