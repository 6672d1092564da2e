#include "QarvMDTextPattern.h"

#include <gtest/gtest.h>

namespace {

QarvMDTextPattern pattern(const char* text, const char* modifiers) {
  QarvMDTextPattern::Modifiers m;
  for (const char* c = modifiers; *c; ++c) {
    m.caseInsensitive |= *c == 'c';
    m.diacriticInsensitive |= *c == 'd';
    m.wordBased |= *c == 'w';
  }
  return QarvMDTextPattern(text, m);
}

TEST(QarvMDTextPattern, WildcardsAndModifiers) {
  struct Case {
    const char* pattern;
    const char* modifiers;
    const char* text;
    bool matches;
  } cases[] = {
      {"a*b*c", "", "axxbyyc", true},
      {"a*b*c", "", "axxbyyd", false},
      {"*.txt", "", "notes.txt.bak", false},
      {"x\\*y", "", "x*y", true},  // an escaped star is a star
      {"x\\*y", "", "xzy", false},
      {"\xC5\x81*", "c", "\xC5\x82\xC3\xB3""d\xC5\xBA", true},            // "Ł*" matches "łódź" ignoring case
      {"lodz", "d", "\xC5\x82\xC3\xB3""d\xC5\xBA", true},                 // ł is an l with a stroke
      {"zurich", "d", "Z\xC3\xBCrich", false},                            // case still counts
      {"zurich", "cd", "Z\xC3\xBCrich", true},
      {"cafe", "d", "cafe\xCC\x81", true},                                // a combining accent is dropped
      {"\xC3\x89T\xC3\x89", "c", "\xC3\xA9t\xC3\xA9", true},              // "ÉTÉ" and "été"
      {"\xD0\x9C\xD0\x98\xD0\xA0", "c", "\xD0\xBC\xD0\xB8\xD1\x80", true},  // Cyrillic
      {"meet", "cw", "weeklyMeeting notes", true},
      {"meet", "w", "weeklyMeeting notes", false},
      {"not", "w", "weeklyMeeting notes", true},
      {"eting", "cw", "weeklyMeeting notes", false},
      {"a\xFF*", "", "a\xFF\xFE", true},  // bytes that are not UTF-8 match themselves
      {"a\xFF*", "", "a\xFE", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pattern(c.pattern, c.modifiers).matches(c.text), c.matches)
        << c.pattern << " " << c.modifiers << " " << c.text;
}

TEST(QarvMDTextPattern, OrderingComparesTheFoldedTexts) {
  EXPECT_LT(pattern("b", "").compare("a"), 0);
  EXPECT_GT(pattern("B", "").compare("a"), 0);  // "B" sorts before "a" bytewise
  EXPECT_LT(pattern("B", "c").compare("a"), 0);
  EXPECT_EQ(pattern("Reports", "c").compare("reports"), 0);
}

}  // namespace
