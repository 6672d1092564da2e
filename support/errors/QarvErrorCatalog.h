#pragma once
// The English texts of every error, message and alert number: what happened, what the user can
// do, which information values are worth showing, and the buttons of an alert. The table is a
// compile-time constant, so lookups need no lock and are safe from any thread; nothing throws.

#include <array>
#include <span>

#include "QarvErrorNumber.h"

// How an information value is shown in a detail line.
enum class QarvErrorDetailKind { Text, URL, Count, Percent, Bytes, Date };

// One optional line under the description: "label: value", shown when the information
// dictionary holds a value under key (numbers only when not 0).
struct QarvErrorDetail {
  const char* label;
  const char* key;
  QarvErrorDetailKind kind;
};

struct QarvErrorEntry {
  QarvErrorNumber number;
  const char* description;  // may name the product as "[QvApplicationName]"
  const char* suggestion;   // nullptr when there is nothing useful to suggest
  std::span<const QarvErrorDetail> details;
  // Button titles of an alert: the first answers 0, the second 1. nullptr: no such button
  // (with none, the agent shows its default button).
  std::array<const char*, 2> options;
  bool ignorable;  // the agent offers "do not ask again" for this alert
};

class QarvErrorCatalog {
 public:
  // The entry of a number, or nullptr for a number without its own text.
  static const QarvErrorEntry* find(QarvErrorNumber number);
  // Every entry, in increasing number order.
  static std::span<const QarvErrorEntry> entries();
};
