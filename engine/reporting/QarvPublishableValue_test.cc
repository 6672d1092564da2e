#include "QarvPublishableValue.h"

#include <gtest/gtest.h>

#include "PlistCodec.h"

namespace {

TEST(PublishableValue, PasswordsAreCutOutOfURLs) {
  const std::pair<std::string, std::string> cases[] = {
      {"sftp://ann:secret@host/a b", "sftp://ann@host/a b"},
      {"ftp://ann:p@ss@host:21/x@y", "ftp://ann@host:21/x@y"},
      {"ftp://ann@host/x", "ftp://ann@host/x"},
      {"ftp://host:21/a:b@c", "ftp://host:21/a:b@c"},
      {"see ftp://a:b@h/ and smb://c:d@e/f", "see ftp://a@h/ and smb://c@e/f"},
      {"mail@example.org: no URL", "mail@example.org: no URL"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(QarvPublishableValue::withoutURLPassword(text), expected) << text;
}

TEST(PublishableValue, BytesThatCannotTravelAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"ctrl\x01\x7F", "ctrl\\x01\\x7F"},
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
      {"utf8 \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "utf8 \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(QarvPublishableValue::printable(text), expected) << text;
}

TEST(PublishableValue, SecretsAreLeftOutAtEveryDepthAndTheResultEncodes) {
  PlistDict raw{{"Password", "x"},
                {"credentials", PlistDict{{"user", "ann"}}},
                {std::string("key\xFF"), PlistArray{PlistDict{{"mountPasswd", "y"}, {"kept", 1}}}},
                {"url", "ftp://ann:x@h/"}};
  PlistDict published = QarvPublishableValue::makeEncodable(raw);
  const PlistDict expected{{"key\\xFF", PlistArray{PlistDict{{"kept", 1}}}}, {"url", "ftp://ann@h/"}};
  EXPECT_EQ(published, expected);
  EXPECT_NO_THROW(PlistCodec::encode(PlistValue(published), PlistFormat::Xml));
}

}  // namespace
