/*
 * Builds an alert from an engine update's "currentAlert" dictionary, decoding its error whether it
 * arrives as a dictionary or as encoded property-list data. It then turns the alert into text for
 * the terminal, and the user's reply into an answer. describe() and parseAnswer() share the
 * numbering from buttons(), so "1" picks the first title shown. Conflicts go to StovaneConflict
 * for both, and the open-item alert is described as a wait on the agent.
 */
#include "StovaneEngineAlert.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "PlistCodec.h"
#include "QarvErrorConstants.h"
#include "QarvErrorNumber.h"
#include "StovaneConflict.h"
#include "Url.h"

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The item an alert 30017 names, as a path when it is a local file.
std::string itemToOpen(const QarvError& error) {
  const auto item = error.userInfo().find("itemURL");
  // A missing itemURL, or one that is not a string, gives an empty URL.
  const std::string url = item != error.userInfo().end() ? item->second.stringOr("") : "";
  try {
    if (Url parsed = Url::parse(url); parsed.isFile()) return parsed.path();
  } catch (const UrlError&) {
  }
  // A URL that does not parse as a file is shown as given, and a missing one as a general phrase.
  return url.empty() ? "the script's application" : url;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  // For "  ok \n", begin is 2 and the last non-blank is 3, so the length is 2 and the result is
  // "ok".
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

StovaneEngineAlert::StovaneEngineAlert(QarvError error, std::string uuid, std::optional<PlistDate> endDate)
    : error_(std::move(error)), uuid_(std::move(uuid)), endDate_(endDate) {}

std::optional<StovaneEngineAlert> StovaneEngineAlert::fromUpdate(const PlistDict& update) {
  auto alert = update.find("currentAlert");
  if (alert == update.end() || !alert->second.isDict()) return std::nullopt;
  const PlistValue* errorData = alert->second.find("errorData");
  // An alert without errorData, or one whose error does not decode, is treated as no alert at all.
  std::optional<QarvError> error = errorData ? decodeError(*errorData) : std::nullopt;
  if (!error) return std::nullopt;
  const PlistValue* uuid = alert->second.find("uuid");
  const PlistValue* endDate = alert->second.find("endDate");
  // A missing uuid becomes empty, and an endDate that is not a date is dropped, leaving the alert
  // without a deadline.
  return StovaneEngineAlert(*error, uuid ? uuid->stringOr("") : "",
                            endDate && endDate->isDate() ? std::optional(endDate->date()) : std::nullopt);
}

std::optional<QarvError> StovaneEngineAlert::decodeError(const PlistValue& value) {
  try {
    if (value.isData()) {
      const PlistData& bytes = value.data();
      return QarvError::fromPlist(
          PlistCodec::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return QarvError::fromPlist(value);
  } catch (const PlistError&) {
    return std::nullopt;
  }
}

bool StovaneEngineAlert::sameShowing(const StovaneEngineAlert& other) const {
  // Comparing the uuid as well tells a new showing of the same alert number apart from the one
  // already shown.
  return number() == other.number() && uuid_ == other.uuid_;
}

std::vector<std::string> StovaneEngineAlert::buttons() const {
  std::vector<std::string> titles = error_.localizedRecoveryOptions();
  if (titles.empty()) titles.push_back("OK");
  return titles;
}

bool StovaneEngineAlert::leftToAgent() const { return number() == QarvAlertOpenItem; }

std::string StovaneEngineAlert::describe(double nowUnixSeconds) const {
  std::ostringstream text;
  if (leftToAgent()) {
    text << "Waiting for the agent to run " << itemToOpen(error_) << " (alert " << number()
         << "); \"stovane agent\" must be running in your session.";
    return text.str();
  }
  if (std::optional<StovaneConflict> conflict = StovaneConflict::fromAlert(error_)) {
    std::optional<double> left;
    // Passed unrounded, and negative once the deadline is past, unlike the clamped figure below.
    if (endDate_) left = endDate_->toUnix() - nowUnixSeconds;
    return conflict->describe(left);
  }
  text << error_.localizedDescription() << " (alert " << number() << ")\n";
  if (std::string reason = error_.localizedFailureReason(); !reason.empty()) text << reason << "\n";
  if (std::string suggestion = error_.localizedRecoverySuggestion(); !suggestion.empty()) text << suggestion << "\n";
  const std::vector<std::string> titles = buttons();
  if (endDate_) {
    // Rounded up and clamped at 0; for example, 4.2 seconds left shows as 5, and a passed deadline
    // as 0.
    const double left = std::max(0.0, std::ceil(endDate_->toUnix() - nowUnixSeconds));
    // An alert whose time-out does not pick its first button says what happens instead.
    const auto outcome = error_.userInfo().find(QarvAlertUnansweredOutcomeKey);
    if (outcome != error_.userInfo().end() && outcome->second.isString())
      text << "Without an answer within " << left << " seconds, " << outcome->second.string() << ".\n";
    else
      text << titles.front() << " will be selected automatically in " << left << " seconds.\n";
  }
  text << "Answer with";
  for (std::size_t i = 0; i < titles.size(); ++i)
    text << (i == 0 ? " " : ", ") << i + 1 << " (" << titles[i] << ")";
  if (error_.canBeIgnored()) text << "; add \"ignore\" for \"" << error_.ignoreMessage() << "\"";
  text << ":";
  return text.str();
}

std::optional<StovaneEngineAlert::Answer> StovaneEngineAlert::parseAnswer(const std::string& line) const {
  // A conflict is answered with one of the seven choices, not with a button.
  if (number() == QarvAlertConflict) {
    // An unrecognised word gives nothing, and the "ignore" suffix is not read for conflicts.
    std::optional<std::int64_t> choice = StovaneConflict::answerFromWord(line);
    if (!choice) return std::nullopt;
    return Answer{*choice, false};
  }
  std::string choice = lowercase(trimmed(line));
  Answer answer;
  static const std::string kIgnoreWord = "ignore";
  // The line must be longer than "ignore" itself, so a bare "ignore" is matched as a button title.
  // For example, "2 ignore" becomes choice "2" with ignore set.
  if (error_.canBeIgnored() && choice.size() > kIgnoreWord.size() && choice.ends_with(kIgnoreWord)) {
    answer.ignore = true;
    choice = trimmed(choice.substr(0, choice.size() - kIgnoreWord.size()));
  }
  const std::vector<std::string> titles = buttons();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Matches either the 1-based number or the lowercased title, and the first button that matches
    // wins.
    if (choice == std::to_string(i + 1) || choice == lowercase(titles[i])) {
      answer.result = static_cast<std::int64_t>(i);
      return answer;
    }
  }
  return std::nullopt;
}
