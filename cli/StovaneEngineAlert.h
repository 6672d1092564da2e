#pragma once
// The alert an engine publishes in its update ("currentAlert"): the question as an error with its
// texts and buttons, the identifier of this showing ("uuid") and, while the engine waits with a
// deadline, that deadline. Also turns what the user typed into the answer the engine expects:
// the first button answers 0, the second 1; a synchronisation conflict (StovaneConflict) takes one
// of its seven answers by word.
// A plain value; any thread; fromUpdate and the constructors do not throw.

#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvError.h"

class StovaneEngineAlert {
 public:
  struct Answer {
    std::int64_t result = 0;
    bool ignore = false;  // the user asked not to be shown this alert again
  };

  explicit StovaneEngineAlert(QarvError error, std::string uuid = {}, std::optional<PlistDate> endDate = {});

  // The alert of an update, or nothing when there is none or its error cannot be read.
  static std::optional<StovaneEngineAlert> fromUpdate(const PlistDict& update);
  // An error as the engine sends it: the dictionary form, or that form encoded as a property list.
  static std::optional<QarvError> decodeError(const PlistValue& value);

  const QarvError& error() const { return error_; }
  QarvErrorNumber number() const { return error_.code(); }
  const std::string& uuid() const { return uuid_; }
  const std::optional<PlistDate>& endDate() const { return endDate_; }
  // Whether the agent in the user's session answers this alert (30017, open an item), not the user.
  bool leftToAgent() const;
  // Same alert showing (same number and uuid).
  bool sameShowing(const StovaneEngineAlert& other) const;

  // The button titles; "OK" when the alert names none.
  std::vector<std::string> buttons() const;
  // The question, the details and the buttons numbered from 1, with the seconds left before the
  // engine picks the first button on its own when it waits with a deadline. For an alert left to
  // the agent, what the run waits for instead.
  std::string describe(double nowUnixSeconds) const;
  // The answer to a line the user typed: a button's number or title (any case), optionally
  // followed by the word "ignore" when the alert can be ignored. Nothing when the line is none.
  std::optional<Answer> parseAnswer(const std::string& line) const;

 private:
  QarvError error_;
  std::string uuid_;
  std::optional<PlistDate> endDate_;
};
