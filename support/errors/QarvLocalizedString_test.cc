#include "QarvLocalizedString.h"

#include <gtest/gtest.h>

namespace {

TEST(QarvLocalizedStringTest, ReplacesEveryApplicationNamePlaceholder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"no placeholder", "no placeholder"},
      {"[QvApplicationName]", "Stovane"},
      {"[QvApplicationName] Engine", "Stovane Engine"},
      {"a [QvApplicationName] b [QvApplicationName].", "a Stovane b Stovane."},
      {"[QvApplicationName][QvApplicationName]", "StovaneStovane"},
      {"[QvApplicationName", "[QvApplicationName"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(QarvReplaceApplicationNameInString(text), expected) << text;
}

TEST(QarvLocalizedStringTest, LooksUpEnglishTextAndFallsBackToTheKey) {
  EXPECT_EQ(QarvLocalizedString("Launch Lumbrel"), "Open Stovane");
  EXPECT_EQ(QarvLocalizedString("Cancel"), "Cancel");
  EXPECT_EQ(QarvLocalizedString("This script cannot be loaded by [QvApplicationName]"),
            "This script cannot be loaded by Stovane");
}

}  // namespace
