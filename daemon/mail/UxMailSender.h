#pragma once
// The daemon's SMTP client: sends one MIME message, all parts base64, straight to the user's
// outgoing server. It connects (TLS from the first byte, or STARTTLS after EHLO, by port unless
// told otherwise), greets with EHLO naming the sender's domain, greets again after STARTTLS and
// picks the mechanism from that second reply, authenticates (LOGIN, PLAIN, CRAM-MD5 or
// DIGEST-MD5, only ever over TLS) and sends the message. Each failure writes one "SMTP: " line to
// the process log and ends with its result code; 0 means the message was accepted. Credentials
// are never logged.
//
// Attribute dictionary keys: "Host Name" (optionally "name:port"), "Port Number", "Sender",
// "Recipients", "Auth Type", "Login", "Password", "Content Type", "Is Secure", "Use STARTTLS",
// "Subject", "Body" (see UxMailBody), and for the connection "CA File" (extra trusted
// certificates, PEM) and "Timeout" (seconds for each read, write or handshake, default 60).
//
// Owns its connection; one sender for one message. Belongs to the thread that made it (the
// after-run worker, a settings check); every call blocks that thread. Nothing throws.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "UxMailBody.h"
#include "UxSaslResponses.h"
#include "UxSecretBytes.h"

class UxSmtpConnection;

class UxMailSender {
 public:
  enum AuthType { kAuthNone = -1, kAuthChoose = -2, kAuthLogin = 0, kAuthPlain = 1, kAuthCramMd5 = 2, kAuthDigestMd5 = 4 };

  enum Result {
    kSent = 0,
    kNoHostOrDomain = 1,
    kEmptyHost = 2,
    kNoPassword = 5,
    kEmptyPassword = 6,
    kUnreachable = 8,
    kConversationFailed = 10,
    kRejected = 11,
    kChallengeFailed = 12,
    kLoginRejected = 13,
    kPasswordRejected = 14,
    kAuthRefused = 16,
    kCannotOpen = 17,
    kBadBody = 18,
    kBodyNotWritten = 32,
    kStartTlsFailed = 33,
  };

  static constexpr const char* kBoundary = "Quarnel-Mailer-1.1";
  static constexpr const char* kMailerName = "Quarnel Mailer 1.1";
  static constexpr std::chrono::seconds kDefaultTimeout{60};

  // Sends the message the dictionary describes; 32 without a dictionary.
  static int sendMailWithAttributes(const PlistDict* attributes);
  // What a result code means, for people.
  static std::string describeResult(int code);

  UxMailSender();
  // Applies "Host Name", "Port Number", "Sender", "Recipients", "Auth Type", "Login", "Password",
  // "Content Type", "Is Secure", then "Use STARTTLS" when present, and the connection keys.
  explicit UxMailSender(const PlistDict& attributes);
  ~UxMailSender();
  UxMailSender(const UxMailSender&) = delete;
  UxMailSender& operator=(const UxMailSender&) = delete;

  // "name:port" keeps the name and sets the port.
  void setHostName(const std::string& hostName);
  void setPortNumber(int port);
  void setSecure(bool secure);
  void setStarttls(bool starttls) { starttls_ = starttls; }
  void setSender(std::optional<std::string> sender) { sender_ = std::move(sender); }
  void setRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  void setAuthType(int authType) { authType_ = authType; }
  void setLogin(std::optional<UxSecretBytes> login) { login_ = std::move(login); }
  void setPassword(std::optional<UxSecretBytes> password) { password_ = std::move(password); }
  void setContentType(std::string contentType) { contentType_ = std::move(contentType); }
  void setCaFile(std::string caFile) { caFile_ = std::move(caFile); }
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  const std::optional<std::string>& hostName() const { return hostName_; }
  int portNumber() const { return portNumber_; }
  bool secure() const { return secure_; }
  bool starttls() const { return starttls_; }
  int authType() const { return authType_; }
  const std::vector<std::string>& recipients() const { return recipients_; }
  // The text after the last "@" of the sender, the whole sender without "@", nothing without one.
  std::optional<std::string> senderDomain() const;

  int sendMailTo(const std::vector<std::string>& recipients, const std::string& subject, const UxMailBody& body);
  int sendMailWithSubject(const std::string& subject, const UxMailBody& body) {
    return sendMailTo(recipients_, subject, body);
  }
  // Connects and authenticates; with `send`, also sends the message to the sender's recipients.
  int checkMailSettingsAndSending(bool send, const std::string& subject, const UxMailBody& body);

  int connect();
  int authenticate();
  void disconnect();

  // The "Subject:" value: RFC 2047 base64, shortened with "..." to at most 77 encoded characters.
  static std::string encodedSubject(const std::string& subject);
  // The MIME parts of a body, each opened by the boundary line.
  static std::string completeStringForText(const std::string& text);
  static std::string completeStringForAttachment(const UxMailAttachment& attachment);

  // DIGEST-MD5's client nonce; random unless a test fixes it.
  void setDigestClientNonceForTesting(std::string cnonce) { cnonceForTesting_ = std::move(cnonce); }

 private:
  int sendMessage(const std::vector<std::string>& recipients, const std::string& subject, const UxMailBody& body);
  int sendMailBody(const UxMailBody& body);
  int greet();
  int sayEhlo();
  int upgradeToTls();
  int chooseMechanism();
  int authLogin();
  int authPlain();
  int authCramMd5();
  // Sends "AUTH <mechanism>" and answers the server's challenge (the text after "334 "); nothing, with
  // `failure` set to the result code, when the server refused it or the conversation broke.
  std::optional<std::string> challengeFor(const std::string& mechanism, const char* sendError, int& failure);
  int authDigestMd5();

  // Writes `line` and CR LF; false when the write failed (logged as "SMTP: Timeout" on a time-out,
  // else `failure`). Secret lines are never logged.
  bool writeLine(const std::string& line, const char* failure);
  bool writeRaw(const std::string& bytes, const char* failure);
  // Reads a whole reply; a time-out is logged as "SMTP: Timeout" and reported in `timedOut`.
  bool readValidReply(std::string& text, int* code = nullptr);
  // The result for a failed read or write: 10 on a time-out, `otherwise` else.
  int failureCode(int otherwise) const { return lastTimedOut_ ? kConversationFailed : otherwise; }

  std::optional<std::string> hostName_;
  int portNumber_ = 25;
  std::optional<std::string> sender_;
  std::vector<std::string> recipients_;
  int authType_ = kAuthNone;
  std::optional<UxSecretBytes> login_;
  std::optional<UxSecretBytes> password_;
  std::string contentType_ = "multipart/mixed";
  bool secure_ = false;
  bool starttls_ = false;
  std::string caFile_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::string cnonceForTesting_;

  std::unique_ptr<UxSmtpConnection> connection_;
  std::vector<std::string> ehloLines_;
  std::vector<std::string> lastLines_;
  bool lastTimedOut_ = false;
};
