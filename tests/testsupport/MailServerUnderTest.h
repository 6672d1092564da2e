#pragma once
// A scripted mail server for a test (tests/servers/mail_server.py on aiosmtpd, run with Debian's
// /usr/bin/python3) on a free 127.0.0.1 port, with certificates for "localhost" from a test CA made
// with openssl in the server's private folder. Started on construction (waiting until it listens),
// killed on destruction. It records the commands it receives with the TLS state at each, the
// recipients it accepted and every message it accepted.
//
// Test thread only. The constructor fails the test (ADD_FAILURE) when the server does not start.

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

class MailServerUnderTest {
 public:
  struct Options {
    std::string mode = "starttls";  // "starttls", "tls" (from the first byte), "plain", "silent"
    std::string user = "reporter";
    std::string password = "Secret-7f3a";
    std::optional<std::string> authLine;  // what follows "AUTH " in the EHLO reply
    bool offerStartTls = true;
    bool certificateFromUnknownCa = false;
    bool badRspauth = false;
    std::vector<std::string> refusals;  // "address=reply"
    double dataDelaySeconds = 0;
  };

  explicit MailServerUnderTest(Options options);
  ~MailServerUnderTest();
  MailServerUnderTest(const MailServerUnderTest&) = delete;
  MailServerUnderTest& operator=(const MailServerUnderTest&) = delete;

  static bool available();

  int port() const { return port_; }
  // The CA that signed the certificate of "localhost" (also when the server shows another one).
  std::string caFile() const { return folder_.file("ca.pem"); }
  // Lines "tls|plain COMMAND ARGUMENT", "mechanism NAME ok|failed", "accepted message at T".
  std::vector<std::string> transcript() const;
  std::vector<std::string> acceptedRecipients() const;
  // The accepted messages, oldest first, as received.
  std::vector<std::string> messages() const;
  std::string messagePath(std::size_t index) const { return folder_.file("message-" + std::to_string(index + 1) + ".eml"); }
  // What Python's email package finds in the message file (tests/servers/mail_layout.py): lines
  // "key=value", parts as "part=type;name;base64 of the decoded payload".
  static std::vector<std::string> layout(const std::string& messageFile);
  // Waits up to `seconds` for `count` messages.
  bool waitForMessages(std::size_t count, double seconds) const;

 private:
  std::vector<std::string> lines(const std::string& name) const;

  TestTempDir folder_;
  int port_ = 0;
  std::optional<ChildProcess> process_;
};
