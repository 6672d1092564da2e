/*
 * Turns a conflict alert from the engine into a description of one item on both sides, and maps
 * the seven answer words to the numbers the engine takes. fromAlert checks the alert number and
 * reads the "source" and "destination" file URLs from the alert's info. The constructor then looks
 * at each path on disk once, so sizes and times are those found at construction, not at describe.
 * itemPath, sourceIsNewer and describe work only on the two stored sides. The table kWords is the
 * one list behind parsing, naming, the help list and the answer lines that describe prints.
 */
#include "StovaneConflict.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>

#include "QarvErrorInfoFormatter.h"
#include "QarvErrorNumber.h"
#include "StovaneProgressFormat.h"

namespace {

// One answer: the word typed, the number sent to the engine, and the line describe prints after
// the word.
struct Word {
  const char* word;
  std::int64_t answer;
  const char* meaning;
};

// In the order the prompt lists them: the one-item answers first.
const Word kWords[] = {
    {"source", 1001, "keep the source's version of this item"},
    {"dest", 1002, "keep the destination's version of this item"},
    {"source-all", 1003, "keep the source's version of this and every later conflict"},
    {"dest-all", 1004, "keep the destination's version of this and every later conflict"},
    {"newer-all", 1007, "keep the newer version of this and every later conflict"},
    {"older-all", 1006, "keep the older version of this and every later conflict"},
    {"later", 1005, "leave this and every later conflict undecided"},
};

// The text is taken by value and changed in place; the cast to unsigned char keeps std::tolower
// defined for bytes above 127.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// " Dest\n" becomes "Dest"; empty or all-blank text gives an empty string, which matches no word.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The path of a file URL in the alert; nothing when the key is absent or empty.
std::optional<std::string> pathIn(const PlistDict& info, const char* key) {
  const auto found = info.find(key);
  // A value that is not a string counts as absent too, so that side is later shown as deleted.
  if (found == info.end() || !found->second.isString() || found->second.string().empty()) return std::nullopt;
  return QarvErrorInfoFormatter::displayableURL(found->second.string());
}

std::string localTime(double unixSeconds) {
  // floor drops the fraction, so 1700000000.9 shows the second 1700000000, in the local time zone.
  const std::time_t whole = static_cast<std::time_t>(std::floor(unixSeconds));
  std::tm local{};
  localtime_r(&whole, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::optional<StovaneConflict> StovaneConflict::fromAlert(const QarvError& error) {
  if (error.code() != QarvAlertConflict) return std::nullopt;
  return StovaneConflict(pathIn(error.userInfo(), "source"), pathIn(error.userInfo(), "destination"));
}

StovaneConflict::StovaneConflict(std::optional<std::string> sourcePath, std::optional<std::string> destinationPath)
    : source_(look(sourcePath)), destination_(look(destinationPath)) {}

// lstat describes a symbolic link itself, not its target; when lstat fails, present stays false
// but the path is kept, so describe still prints it next to "deleted".
StovaneConflict::Side StovaneConflict::look(const std::optional<std::string>& path) {
  Side side;
  if (!path) return side;
  side.path = *path;
  struct stat st {};
  if (lstat(path->c_str(), &st) != 0) return side;
  side.present = true;
  side.size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds plus nanoseconds over 1e9: 5 s and 500000000 ns give 5.5.
  side.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return side;
}

std::optional<std::int64_t> StovaneConflict::answerFromWord(const std::string& text) {
  // Either the word or its number matches: "NEWER-ALL" and "1007" both give 1007, while "newer"
  // and "2" give nothing.
  const std::string word = lowercase(trimmed(text));
  for (const Word& known : kWords)
    if (word == known.word || word == std::to_string(known.answer)) return known.answer;
  return std::nullopt;
}

std::string StovaneConflict::wordOfAnswer(std::int64_t answer) {
  for (const Word& known : kWords)
    if (known.answer == answer) return known.word;
  return {};
}

std::string StovaneConflict::answerWords() {
  std::string words;
  // Words are joined in table order; the first one sees an empty string, so no leading bar is
  // added.
  for (const Word& known : kWords) words += (words.empty() ? "" : "|") + std::string(known.word);
  return words;
}

std::string StovaneConflict::itemPath() const {
  if (source_.path.empty()) return destination_.path;
  if (destination_.path.empty()) return source_.path;
  // The common tail of both paths, whole names only: the item's place inside the pair.
  const std::string& a = source_.path;
  const std::string& b = destination_.path;
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[a.size() - 1 - common] == b[b.size() - 1 - common]) ++common;
  if (common == a.size() && common == b.size()) return a;
  // The search starts at the first shared character and takes the next slash, so a tail that
  // begins inside a name is cut to whole names. In the example it finds the slash before "docs"
  // and gives "docs/plan.txt"; "/a/plan" against "/b/clan" finds no slash and gives the whole
  // source path.
  const std::size_t slash = a.find('/', a.size() - common);
  return slash == std::string::npos ? a : a.substr(slash + 1);
}

bool StovaneConflict::sourceIsNewer() const {
  // A missing destination makes the source newer even when the source is missing too; equal times
  // also favour the source.
  if (!destination_.present) return true;
  if (!source_.present) return false;
  return source_.modified >= destination_.modified;
}

std::string StovaneConflict::describe(std::optional<double> secondsLeft) const {
  std::ostringstream text;
  text << "Conflict: " << StovaneProgressFormat::printable(itemPath())
       << " differs on both sides since the last synchronisation (alert " << QarvAlertConflict << ")\n";
  // "(newer)" needs both sides present, so a lone surviving side is never marked.
  const bool bothPresent = source_.present && destination_.present;
  auto showSide = [&](const char* label, const Side& side, bool newer) {
    text << "  " << label << " ";
    if (side.present)
      text << StovaneProgressFormat::bytes(side.size) << ", modified " << localTime(side.modified)
           << (bothPresent && newer ? " (newer)" : "");
    else
      text << "deleted";
    if (!side.path.empty()) text << "  " << StovaneProgressFormat::printable(side.path);
    text << "\n";
  };
  showSide("source:     ", source_, sourceIsNewer());
  // Exactly one of the two lines is passed true for newer.
  showSide("destination:", destination_, !sourceIsNewer());
  if (secondsLeft)
    text << "Without an answer within " << std::max(0.0, std::ceil(*secondsLeft))
         << " seconds, this and every later conflict are left undecided (later).\n";
  text << "Answer with one word:";
  for (const Word& known : kWords) {
    const std::string word = known.word;
    // The longest word, "source-all", has 10 characters, so at least two spaces follow each word
    // and the meanings line up.
    text << "\n  " << word << std::string(12 - word.size(), ' ') << known.meaning;
  }
  return text.str();
}
