#pragma once
// One text value of a smart-folder query: a pattern in which "*" stands for any run of characters
// ("\*" for a star itself), with the modifiers written after the closing quote: "c" ignores letter
// case, "d" ignores diacritics, "w" matches at the start of any word of the text (words begin after a
// character that is no letter or digit, and where a small letter is followed by a capital).
// Immutable after construction; any thread. Never throws beyond std::bad_alloc.

#include <string>
#include <string_view>
#include <vector>

class QarvMDTextPattern {
 public:
  struct Modifiers {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool wordBased = false;
  };

  // `pattern` is UTF-8 with the query's escapes already undone, except that a literal star is still
  // written "\*" (so a bare "*" is a wildcard).
  QarvMDTextPattern(std::string_view pattern, Modifiers modifiers);

  // Whether `text` (UTF-8; invalid bytes count as characters of their own) matches the pattern.
  bool matches(std::string_view text) const;
  // Orders `text` against the pattern taken literally, both folded by the modifiers: < 0, 0, > 0.
  int compare(std::string_view text) const;

 private:
  // A pattern element: a character, or kStar for the wildcard.
  static constexpr char32_t kStar = 0xFFFFFFFF;

  std::u32string fold(std::u32string text) const;
  bool matchesFrom(const std::u32string& text, std::size_t start, bool prefixOnly) const;

  std::u32string elements_;
  std::u32string literal_;  // the pattern with stars as characters, folded, for ordering
  Modifiers modifiers_;
};
