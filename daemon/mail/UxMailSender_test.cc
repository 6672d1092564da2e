/*
 * Tests UxMailSender in two layers: checks that need no network (attribute parsing, the sender
 * domain, settings refused before any connection, subject encoding, SASL arithmetic, base64) and
 * real conversations with a local MailServerUnderTest whose options choose its TLS mode, offered
 * mechanisms and faults. Server tests build a full dictionary with attributesFor, apply each row's
 * changes, call sendMailWithAttributes, then read the server's transcript, where a "plain " or
 * "tls " prefix shows whether a command arrived before or after TLS. Each row starts its own
 * server, so no state carries between rows, and these tests skip when the server cannot run.
 */
#include "UxMailSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "MailServerUnderTest.h"
#include "UxBase64.h"
#include "UxSaslResponses.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

PlistDict attributesFor(const MailServerUnderTest& server, const std::string& host = "localhost") {
  return {{"Host Name", host + ":" + std::to_string(server.port())},
          {"Sender", "reports@example.test"},
          {"Recipients", PlistArray{"owner@example.test"}},
          {"Login", "reporter"},
          {"Password", "Secret-7f3a"},
          {"Auth Type", std::int64_t{-2}},
          {"Is Secure", true},
          {"Use STARTTLS", true},
          {"CA File", server.caFile()},
          {"Timeout", 10.0},
          {"Subject", "Report"},
          {"Body", "All went well.\n"}};
}

// Takes the prefix as-is; callers add the "plain " or "tls " marker themselves.
bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// The "plain " prefix marks a command the server read before TLS, so a match means that command
// travelled unencrypted.
bool sentInTheClear(const std::vector<std::string>& transcript, const std::string& command) {
  return anyLineStartsWith(transcript, "plain " + command);
}

}  // namespace

TEST(UxMailSenderTest, AttributesSetTheServerAndTheTlsRuleByPort) {
  UxMailSender viaHost(PlistDict{{"Host Name", "mail.example.test:2525"}});
  EXPECT_EQ(viaHost.hostName(), "mail.example.test");
  EXPECT_EQ(viaHost.portNumber(), 2525);
  // "Port Number" wins over the port in "Host Name", even when it is given as the string "587".
  UxMailSender overridden(PlistDict{{"Host Name", "mail.example.test:2525"}, {"Port Number", "587"}});
  EXPECT_EQ(overridden.portNumber(), 587);

  struct Case {
    int port;
    std::optional<bool> useStartTls;
    bool starttls;
  } cases[] = {{465, std::nullopt, false}, {587, std::nullopt, true}, {25, std::nullopt, true}, {587, false, false}};
  // Ports 587 and 25 use STARTTLS, while 465 is TLS from the first byte; an explicit "Use
  // STARTTLS" false overrides the port rule.
  for (const Case& c : cases) {
    PlistDict attributes{{"Host Name", "mail.example.test"}, {"Port Number", std::int64_t{c.port}}, {"Is Secure", true}};
    if (c.useStartTls) attributes["Use STARTTLS"] = *c.useStartTls;
    UxMailSender sender(attributes);
    EXPECT_TRUE(sender.secure());
    EXPECT_EQ(sender.starttls(), c.starttls) << "port " << c.port;
  }
}

TEST(UxMailSenderTest, SenderDomainAndRefusedSettingsBeforeAnyConnection) {
  EXPECT_EQ(UxMailSender(PlistDict{{"Sender", "a@b@mail.example.test"}}).senderDomain(), "mail.example.test");
  EXPECT_EQ(UxMailSender(PlistDict{{"Sender", "localpart"}}).senderDomain(), "localpart");
  EXPECT_EQ(UxMailSender(PlistDict{}).senderDomain(), std::nullopt);

  // Port 9 on the loopback is never a mail server: a code other than 1, 2 or 11 would mean a
  // connection was tried.
  PlistDict base{{"Host Name", "127.0.0.1:9"}, {"Sender", "a@example.test"}, {"Subject", "s"}, {"Body", "b"}};
  // Each row breaks one key of a dictionary that is otherwise valid. CR LF in the host or sender,
  // or a NUL kept by the 16-byte string, gives 1 like an empty sender. A newline inside the second
  // recipient gives 11, and a number as the body gives 18.
  struct Case {
    const char* key;
    PlistValue value;
    int code;
  } cases[] = {
      {"Sender", std::string(), 1},
      {"Host Name", "", 2},
      {"Host Name", std::string("mail.example.test\r\nRCPT TO: <x@y>"), 1},
      {"Sender", std::string("a@example.test\r\nRCPT TO: <x@y>"), 1},
      {"Sender", std::string("a@example.test\0x", 16), 1},
      {"Recipients", PlistArray{"ok@example.test", "b@example.test\nDATA"}, 11},
      {"Body", PlistValue(std::int64_t{7}), 18},
  };
  for (const Case& c : cases) {
    PlistDict attributes = base;
    // Replaces one key, so every row differs from the base by exactly one setting.
    attributes[c.key] = c.value;
    EXPECT_EQ(UxMailSender::sendMailWithAttributes(&attributes), c.code) << c.key;
  }
  EXPECT_EQ(UxMailSender::sendMailWithAttributes(nullptr), 32);
  PlistDict unknownHost = base;
  unknownHost["Host Name"] = "no-such-host.invalid";
  // The reserved ".invalid" name never resolves, which is how this case reaches 8 rather than a
  // validation code.
  EXPECT_EQ(UxMailSender::sendMailWithAttributes(&unknownHost), 8);
}

TEST(UxMailSenderTest, SubjectIsShortenedOnlyBeyondSeventySevenEncodedCharacters) {
  // 57 bytes are 19 groups of three, and 19 × 4 = 76 characters, which is within the 77 limit, so
  // the subject is not shortened.
  const std::string whole(57, 'a');  // 57 bytes encode to 76 characters
  EXPECT_EQ(UxMailSender::encodedSubject(whole), UxBase64::encode(whole));
  const std::string longest(56, 'a');
  const std::string fits = longest + "b";
  EXPECT_LE(UxMailSender::encodedSubject(fits).size(), 77u);
  // 58 bytes need 20 groups, and 20 × 4 = 80 characters, so the text must be cut and end in "...".
  const std::string tooLong(58, 'a');  // 80 characters
  const std::string shortened = UxBase64::decode(UxMailSender::encodedSubject(tooLong));
  EXPECT_TRUE(shortened.ends_with("...")) << shortened;
  EXPECT_LE(UxMailSender::encodedSubject(tooLong).size(), 77u);
  // Multi-byte characters are dropped whole.
  std::string accents;
  // 40 two-byte characters make 80 bytes, or 108 encoded characters. The cut must end on a
  // complete pair followed by "...", never half a character.
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  const std::string cut = UxBase64::decode(UxMailSender::encodedSubject(accents));
  EXPECT_TRUE(cut.ends_with("\xC3\xA9...")) << cut;
}

TEST(UxMailSenderTest, DigestMd5MatchesTheStandardsExample) {
  // The worked example of RFC 2831 (digest-uri "imap/elwood.innosoft.com").
  const UxSaslResponses::DigestInput input{"chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh",
                                           "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"};
  // Published reference vectors, so these values pin both the client response and the expected
  // "rspauth".
  EXPECT_EQ(UxSaslResponses::digestResponse(input), "d388dad90d4bbd760a152321f2143af7");
  EXPECT_EQ(UxSaslResponses::digestServerResponse(input), "ea40f60335c427b5527b84dbabcdfffd");
  // A quoted realm with a comma stays one value, and the unquoted "algorithm" is still parsed.
  const auto directives =
      UxSaslResponses::digestDirectives("realm=\"a,b\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess");
  EXPECT_EQ(directives.at("realm"), "a,b");
  EXPECT_EQ(directives.at("nonce"), "OA6MG9tEQGm2hh");
  EXPECT_EQ(directives.at("algorithm"), "md5-sess");
  // RFC 2195's example.
  EXPECT_EQ(UxSaslResponses::cramMd5("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
            "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(UxMailSenderTest, Base64DecoderPassesOverLineEndsAndPadding) {
  // CR LF inside the text and NUL bytes after the padding are skipped rather than rejected.
  EXPECT_EQ(UxBase64::decode("aGVs\r\nbG8=\r\n\0\0"), "hello");
  // 200 bytes encode to 268 characters, which the loop checks as lines of at most 76 between CR LF
  // ends.
  const std::string lines = UxBase64::encodeLines(std::string(200, 'x'));
  for (size_t start = 0, end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 76u);
}

// Each row: a server behaviour and the code the sender gives for it, and whether anything secret
// could have been sent.
TEST(UxMailSenderTest, ServerBehavioursGiveTheirCodes) {
  // Without the server these cases cannot run at all, so they skip instead of failing.
  if (!MailServerUnderTest::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  struct Case {
    const char* name;
    MailServerUnderTest::Options server;
    PlistDict changes;
    int code;
    bool authSeen;
  };
  // Starts from default Options and applies one change, so each row names only how its server
  // differs.
  auto options = [](auto change) {
    MailServerUnderTest::Options o;
    change(o);
    return o;
  };
  // "authSeen" means an AUTH command reached the server under TLS. Certificate and STARTTLS
  // failures give 33 before any AUTH, and a server without TLS with "Is Secure" false gives 16
  // without AUTH being sent. An implicit-TLS handshake failure gives 17, and a silent server with
  // a 1 second timeout gives 10.
  std::vector<Case> cases = {
      {"LOGIN, wrong password", {}, {{"Auth Type", std::int64_t{0}}, {"Password", "wrong"}}, 14, true},
      {"PLAIN, wrong password", {}, {{"Auth Type", std::int64_t{1}}, {"Password", "wrong"}}, 16, true},
      {"CRAM-MD5, wrong password",
       options([](auto& o) { o.authLine = "LOGIN PLAIN CRAM-MD5"; }),
       {{"Password", "wrong"}},
       12,
       true},
      {"DIGEST-MD5 with a forged rspauth",
       options([](auto& o) {
         o.authLine = "DIGEST-MD5 LOGIN";
         o.badRspauth = true;
       }),
       {},
       12,
       true},
      {"unknown CA", options([](auto& o) { o.certificateFromUnknownCa = true; }), {}, 33, false},
      {"wrong host name", {}, {{"Host Name", std::string("127.0.0.1")}}, 33, false},
      {"no STARTTLS offered", options([](auto& o) { o.offerStartTls = false; }), {}, 33, false},
      {"login without TLS", options([](auto& o) { o.mode = "plain"; }), {{"Is Secure", false}}, 16, false},
      {"implicit TLS, unknown CA",
       options([](auto& o) {
         o.mode = "tls";
         o.certificateFromUnknownCa = true;
       }),
       {{"Use STARTTLS", false}},
       17,
       false},
      {"never greets", options([](auto& o) { o.mode = "silent"; }), {{"Timeout", 1.0}}, 10, false},
      {"second recipient refused with 550",
       options([](auto& o) { o.refusals = {"gone@example.test=550 5.1.1 No such user"}; }),
       {{"Recipients", PlistArray{"owner@example.test", "gone@example.test"}}},
       11,
       true},
      {"second recipient refused with 551",
       options([](auto& o) { o.refusals = {"moved@example.test=551 5.1.6 User not local"}; }),
       {{"Recipients", PlistArray{"owner@example.test", "moved@example.test"}}},
       11,
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailServerUnderTest server(c.server);
    PlistDict attributes = attributesFor(server);
    for (auto& [key, value] : c.changes) {
      // A replaced host keeps this server's port, so only the name differs from attributesFor.
      if (key == "Host Name") value = value.string() + ":" + std::to_string(server.port());
      attributes[key] = value;
    }
    EXPECT_EQ(UxMailSender::sendMailWithAttributes(&attributes), c.code);
    const auto transcript = server.transcript();
    // Holds for every row, including failures: no AUTH may ever be sent before TLS.
    EXPECT_FALSE(sentInTheClear(transcript, "AUTH"));
    EXPECT_EQ(anyLineStartsWith(transcript, "tls AUTH"), c.authSeen);
    // No row may deliver a message, even the rows whose first recipient was accepted.
    EXPECT_TRUE(server.messages().empty());
    if (c.code == 11) {
      // A refused second recipient must not undo the first; the server keeps only the accepted
      // one.
      EXPECT_EQ(server.acceptedRecipients(), std::vector<std::string>{"owner@example.test"});
    }
  }
}

TEST(UxMailSenderTest, MechanismsThatSucceedAndTheRepeatedGreeting) {
  if (!MailServerUnderTest::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  struct Case {
    const char* name;
    std::optional<std::string> authLine;
    std::int64_t authType;
    const char* expectedAuth;
  } cases[] = {
      {"chosen from the offer after TLS", std::string("LOGIN PLAIN CRAM-MD5"), -2, "tls AUTH CRAM-MD5"},
      {"DIGEST-MD5", std::string("DIGEST-MD5 LOGIN"), 4, "tls AUTH DIGEST-MD5"},
      {"LOGIN", std::nullopt, 0, "tls AUTH LOGIN"},
      {"PLAIN", std::nullopt, 1, "tls AUTH PLAIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailServerUnderTest::Options options;
    // nullopt leaves the server's default mechanism offer in place.
    options.authLine = c.authLine;
    MailServerUnderTest server(options);
    PlistDict attributes = attributesFor(server);
    attributes["Auth Type"] = c.authType;
    ASSERT_EQ(UxMailSender::sendMailWithAttributes(&attributes), 0);
    const auto transcript = server.transcript();
    ASSERT_GE(transcript.size(), 4u);
    // EHLO in the clear, STARTTLS, EHLO again under TLS, then the mechanism, once.
    EXPECT_THAT(transcript[0], HasSubstr("plain EHLO example.test"));
    EXPECT_THAT(transcript[1], HasSubstr("plain STARTTLS"));
    EXPECT_THAT(transcript[2], HasSubstr("tls EHLO example.test"));
    // Exactly one AUTH line means the sender never retried with another mechanism.
    EXPECT_EQ(std::count_if(transcript.begin(), transcript.end(),
                            [](const std::string& line) { return line.find(" AUTH ") != std::string::npos; }),
              1);
    EXPECT_TRUE(anyLineStartsWith(transcript, c.expectedAuth));
    EXPECT_EQ(server.messages().size(), 1u);
  }
}

TEST(UxMailSenderTest, StyledBodyTravelsAsMultipartAlternative) {
  if (!MailServerUnderTest::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  MailServerUnderTest::Options options;
  // Implicit TLS with "Use STARTTLS" false: EHLO arrives already under TLS, and STARTTLS never
  // appears.
  options.mode = "tls";
  MailServerUnderTest server(options);
  PlistDict attributes = attributesFor(server);
  attributes["Use STARTTLS"] = false;
  std::string text;
  // 40 lines of about 25 bytes each encode to well over 76 characters, so the check on line length
  // below actually exercises wrapping.
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the text report\n";
  const std::string html = "<html><body>&lt;b&gt;</body></html>";
  // A string and then data in "Body" become a text/plain part and a text/html part named
  // htmlContent.html.
  attributes["Body"] = PlistArray{text, PlistData(html.begin(), html.end())};
  attributes["Content Type"] = "multipart/alternative";
  attributes["Subject"] = "Stovane - Docs on host";
  ASSERT_EQ(UxMailSender::sendMailWithAttributes(&attributes), 0);
  EXPECT_THAT(server.transcript(), Contains(HasSubstr("tls EHLO example.test")));
  EXPECT_THAT(server.transcript(), Not(Contains(HasSubstr("STARTTLS"))));
  ASSERT_EQ(server.messages().size(), 1u);
  const auto layout = MailServerUnderTest::layout(server.messagePath(0));
  EXPECT_THAT(layout, Contains("content-type=multipart/alternative"));
  EXPECT_THAT(layout, Contains("boundary=Quarnel-Mailer-1.1"));
  EXPECT_THAT(layout, Contains("subject=Stovane - Docs on host"));
  EXPECT_THAT(layout, Contains("date=yes"));
  EXPECT_THAT(layout, Contains("message-id=yes"));
  // The server's parser must find no MIME defects in the assembled message.
  EXPECT_THAT(layout, Contains("defects=0"));
  EXPECT_THAT(layout, Contains("part=text/plain;;" + UxBase64::encode(text)));
  EXPECT_THAT(layout, Contains("part=text/html;htmlContent.html;" + UxBase64::encode(html)));
  // Base64 lines wrap at exactly 76 characters, never longer.
  EXPECT_THAT(layout, Contains("longest-body-line=76"));
}
