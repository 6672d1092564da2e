#include "Url.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(UrlTest, ParsesEachSchemeIntoItsParts) {
  struct Case {
    const char* text;
    Url::Scheme scheme;
    const char* user;
    const char* password;
    const char* host;
    std::uint16_t port;
    std::string path;
    const char* printed;
  } cases[] = {
      {"file:///Users/ann/My%20Files", Url::Scheme::File, "", "", "", 0, "/Users/ann/My Files",
       "file:///Users/ann/My%20Files"},
      {"file://localhost/tmp/", Url::Scheme::File, "", "", "", 0, "/tmp", "file:///tmp"},
      {"FILE:///", Url::Scheme::File, "", "", "", 0, "/", "file:///"},
      {"file:///raw/%FF%01%2525", Url::Scheme::File, "", "", "", 0, "/raw/\xFF\x01%25", "file:///raw/%FF%01%2525"},
      {"ftp://example.org", Url::Scheme::Ftp, "", "", "example.org", 0, "/", "ftp://example.org/"},
      {"ftp://ann:s3cret@Files.Example.ORG:2121/backups//2024/", Url::Scheme::Ftp, "ann", "s3cret", "files.example.org",
       2121, "/backups/2024", "ftp://ann@files.example.org:2121/backups/2024"},
      {"ftps://a%40b.c:p%3Aw%40d@host/x", Url::Scheme::Ftps, "a@b.c", "p:w@d", "host", 0, "/x",
       "ftps://a%40b.c@host/x"},
      {"sftp://bob@[::1]:2222/home/bob", Url::Scheme::Sftp, "bob", "", "::1", 2222, "/home/bob",
       "sftp://bob@[::1]:2222/home/bob"},
      {"sftp://127.0.0.1/%C3%A9t%C3%A9", Url::Scheme::Sftp, "", "", "127.0.0.1", 0, "/\xC3\xA9t\xC3\xA9",
       "sftp://127.0.0.1/%C3%A9t%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url = Url::parse(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.user(), c.user);
    EXPECT_EQ(url.password(), c.password);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.toString(), c.printed);
    EXPECT_EQ(Url::parse(url.toString()), url);
  }
}

TEST(UrlTest, RefusesOtherSchemesAndMalformedInput) {
  struct Case {
    const char* text;
    const char* messagePart;
  } cases[] = {
      {"http://example.org/", "unsupported scheme \"http\""},
      {"smb://server/share", "unsupported scheme"},
      {"/just/a/path", "no scheme"},
      {"ftp:/host/x", "expected \"//\""},
      {"ftp:///x", "needs a host"},
      {"ftp://host:0/", "port out of range"},
      {"ftp://host:70000/", "port out of range"},
      {"ftp://host:21x/", "invalid port"},
      {"ftp://host:/", "invalid port"},
      {"ftp://ho st/", "invalid host"},
      {"ftp://[::1/", "unclosed"},
      {"ftp://::1/", "brackets"},
      {"ftp://host/a%2", "bad percent escape"},
      {"ftp://host/a%zz", "bad percent escape"},
      {"ftp://host/a?b=c", "queries and fragments"},
      {"ftp://host/a#frag", "queries and fragments"},
      {"ftp://host/a/../etc", "\"..\""},
      {"ftp://host/./a", "\".\""},
      {"ftp://host/a%2F..%2Fb", "\"..\""},
      {"ftp://host/a%0D%0ADELE%20x", "CR or LF"},
      {"ftp://us%0Aer@host/", "CR, LF or NUL"},
      {"ftp://host/a\nb", "control characters"},
      {"file:///a%00b", "NUL"},
      {"file://otherhost/x", "no other host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Url::parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const UrlError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

TEST(UrlTest, ThePasswordNeverAppearsInPrintedFormsOrErrors) {
  const std::string secret = "Hunter2-pw";
  for (const char* text :
       {"ftp://ann:Hunter2-pw@host/dir", "sftp://ann:Hunter2-pw@[fe80::1]:22/", "ftps://:Hunter2-pw@h/x"}) {
    SCOPED_TRACE(text);
    const Url url = Url::parse(text);
    EXPECT_EQ(url.password(), secret);
    EXPECT_TRUE(url.hasPassword());
    std::ostringstream printed;
    printed << url << url.parent() << url.appendingComponent("file");
    EXPECT_EQ(printed.str().find(secret), std::string::npos) << printed.str();
    EXPECT_EQ(url.toString().find(secret), std::string::npos);
  }
  const Url attached = Url::remote(Url::Scheme::Sftp, "host", 0, "/x", "ann").withPassword(secret);
  EXPECT_EQ(attached.password(), secret);
  EXPECT_EQ(attached.toString(), "sftp://ann@host/x");
  // Malformed input holding a password: the error names the fault, not the text.
  for (const char* bad :
       {"ftp://ann:Hunter2-pw@host:99999/", "ann:Hunter2-pw@host/x", "ftp://ann:Hunter2-pw@host/a%zz"}) {
    try {
      Url::parse(bad);
      ADD_FAILURE() << "parsed " << bad;
    } catch (const UrlError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
}

TEST(UrlTest, FileUrlsCarryRawBytePathsBothWays) {
  const std::string raw = "/tmp/a b/\xFF\x01name%?#";
  const Url url = Url::fromPath(raw);
  EXPECT_TRUE(url.isFile());
  EXPECT_EQ(url.path(), raw);
  EXPECT_EQ(url.toString(), "file:///tmp/a%20b/%FF%01name%25%3F%23");
  EXPECT_EQ(Url::parse(url.toString()).path(), raw);
  EXPECT_THROW(Url::fromPath("relative/path"), UrlError);
  EXPECT_THROW(Url::fromPath(""), UrlError);
  EXPECT_THROW(url.withPassword("x"), UrlError);
}

TEST(UrlTest, NavigatesByComponentsAndRefusesUnsafeNames) {
  const Url base = Url::parse("sftp://ann@host:2222/backups");
  const Url child = base.appendingComponent("2024 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(child.path(), "/backups/2024 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(child.lastComponent(), "2024 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(child.parent(), base);
  EXPECT_EQ(base.parent().path(), "/");
  EXPECT_EQ(base.parent().parent().path(), "/");
  EXPECT_EQ(base.parent().lastComponent(), "");
  EXPECT_EQ(base.parent().appendingComponent("x").path(), "/x");
  EXPECT_EQ(Url::fromPath("/").appendingComponent("line\nbreak").lastComponent(), "line\nbreak");

  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
        std::string_view("a\0b", 3), std::string_view("a\r\nDELE x")}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_THROW(base.appendingComponent(name), UrlError);
  }
}

TEST(UrlTest, EqualityComparesTheLocationNotThePassword) {
  EXPECT_EQ(Url::parse("ftp://ann:one@HOST/a/"), Url::parse("ftp://ann:two@host/a"));
  EXPECT_EQ(Url::parse("file:///a/b"), Url::fromPath("/a//b/"));
  EXPECT_EQ(Url::remote(Url::Scheme::Ftp, "Host", 21, "/a", "ann"), Url::parse("ftp://ann@host:21/a"));
  EXPECT_FALSE(Url::parse("ftp://host:21/a") == Url::parse("ftp://host/a"));
  EXPECT_FALSE(Url::parse("ftp://host/a") == Url::parse("ftps://host/a"));
  EXPECT_FALSE(Url::parse("ftp://ann@host/a") == Url::parse("ftp://bob@host/a"));
  EXPECT_FALSE(Url::parse("file:///a") == Url::parse("file:///A"));
}
