/*
 * Carries one SMTP conversation from an attribute dictionary to a delivered message. The
 * constructor turns attributes into settings; sendMailTo then runs connect (checks, TCP and, for
 * implicit TLS, the handshake), authenticate (greeting, EHLO, optional STARTTLS with a second
 * EHLO, mechanism choice, login only over TLS) and sendMessage (envelope, MIME header, base64
 * body, QUIT), stopping at the first result other than kSent. Writes and reads go through writeRaw
 * and readValidReply, which set lastTimedOut_ so callers report a time-out as kConversationFailed
 * and a refusal by its own code; ehloLines_ holds the capabilities the STARTTLS and AUTH steps
 * read.
 */
#include "UxMailSender.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "SystemLog.h"
#include "UxBase64.h"
#include "UxSmtpConnection.h"

namespace {

void logSmtp(const std::string& text) { SystemLog::write("SMTP: " + text); }

// CR, LF or NUL would end a protocol line early and let the rest pass as a command or header.
bool breaksLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Returns an empty string when the text is all whitespace, since first is then not before
// last.base().
std::string trimmed(const std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
  const auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); });
  return first < last.base() ? std::string(first, last.base()) : std::string();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Login and password may arrive as a string or as data, the form attributesFor gives an opened
// password; any other kind leaves the value unset.
std::optional<UxSecretBytes> secretFrom(const PlistValue& value) {
  if (value.isString()) return UxSecretBytes(value.string());
  if (value.isData()) return UxSecretBytes(std::string(value.data().begin(), value.data().end()));
  return std::nullopt;
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // The nonces only need to be unique; the clock and the address of this frame will do.
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < bytes; ++i) random[i] = static_cast<unsigned char>(now >> (8 * (i % 8)));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two lowercase hex digits, so 16 bytes give 32 characters.
  for (unsigned char c : random) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string rfc5322Date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // Day and month names are fixed English in mail headers, whatever the locale.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is seconds east of UTC; -18000 gives an offset of -300 minutes, written as -0500.
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

// A MIME parameter value between double quotes: quotes and line breaks cannot appear in it.
std::string quotable(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\\' || c == '\r' || c == '\n' || c == '\0'; });
  return text;
}

}  // namespace

UxMailSender::UxMailSender() = default;

UxMailSender::UxMailSender(const PlistDict& attributes) {
  auto find = [&attributes](const char* key) -> const PlistValue* {
    auto found = attributes.find(key);
    return found == attributes.end() ? nullptr : &found->second;
  };
  // Host Name is read before Port Number, so a port written in the host name ("host:2525") is
  // overridden when Port Number is also given.
  if (const PlistValue* host = find("Host Name"); host && host->isString()) setHostName(host->string());
  if (const PlistValue* port = find("Port Number")) {
    // A string port goes through atoi, so text that is not a number becomes port 0.
    if (port->isInteger()) setPortNumber(static_cast<int>(port->integer()));
    else if (port->isString()) setPortNumber(std::atoi(port->string().c_str()));
  }
  const PlistValue* sender = find("Sender");
  // Sender is set on every construction, to nothing when absent, so connect's domain check fails
  // for settings without one.
  setSender(sender && sender->isString() ? std::optional<std::string>(sender->string()) : std::nullopt);
  std::vector<std::string> recipients;
  if (const PlistValue* list = find("Recipients"); list && list->isArray()) {
    for (const PlistValue& recipient : list->array())
      if (recipient.isString()) recipients.push_back(recipient.string());
  }
  setRecipients(std::move(recipients));
  if (const PlistValue* auth = find("Auth Type"); auth && auth->isInteger()) setAuthType(static_cast<int>(auth->integer()));
  if (const PlistValue* login = find("Login")) setLogin(secretFrom(*login));
  if (const PlistValue* password = find("Password")) setPassword(secretFrom(*password));
  if (const PlistValue* type = find("Content Type"); type && type->isString()) setContentType(type->string());
  const PlistValue* secure = find("Is Secure");
  // setSecure derives starttls_ from the port already set, and Use STARTTLS, read next, overrides
  // that. With Is Secure on and no Use STARTTLS, port 587 gives STARTTLS after a plain connect
  // while 465 gives TLS from the first byte.
  setSecure(secure && secure->boolOr(false));
  if (const PlistValue* starttls = find("Use STARTTLS")) setStarttls(starttls->boolOr(false));
  if (const PlistValue* caFile = find("CA File"); caFile && caFile->isString()) setCaFile(caFile->string());
  // Timeout is in seconds, integer or real: 2.5 becomes 2500 ms; zero or negative leaves the
  // timeout as it was.
  if (const PlistValue* timeout = find("Timeout"); timeout && (timeout->isInteger() || timeout->isReal())) {
    const double seconds = timeout->realOr(60);
    if (seconds > 0) setTimeout(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  }
}

UxMailSender::~UxMailSender() { disconnect(); }

int UxMailSender::sendMailWithAttributes(const PlistDict* attributes) {
  // A missing dictionary returns kBodyNotWritten before any setting is read; a missing or
  // malformed Body returns kBadBody without connecting.
  if (!attributes) return kBodyNotWritten;
  UxMailSender sender(*attributes);
  auto subject = attributes->find("Subject");
  auto body = attributes->find("Body");
  const std::optional<UxMailBody> mailBody = UxMailBody::fromPlist(body == attributes->end() ? nullptr : &body->second);
  if (!mailBody) {
    logSmtp("Body should be NSString or NSAttributedString");
    return kBadBody;
  }
  // A non-string Subject is sent as an empty subject.
  return sender.sendMailTo(sender.recipients(), subject == attributes->end() ? "" : subject->second.stringOr(""),
                           *mailBody);
}

std::string UxMailSender::describeResult(int code) {
  switch (code) {
    case kSent: return "the message was accepted (or the settings work)";
    case kNoHostOrDomain: return "no server name, no sender domain, or a line break in a setting";
    case kEmptyHost: return "the server name is empty";
    case kNoPassword: return "a login is set but no password";
    case kEmptyPassword: return "a login is set and the password is empty";
    case kUnreachable: return "the server cannot be reached (unknown name or no connection)";
    case kConversationFailed: return "the server did not answer in time, or the connection broke";
    case kRejected: return "the server refused the greeting, the sender, a recipient, the message or QUIT";
    case kChallengeFailed: return "the CRAM-MD5 or DIGEST-MD5 exchange failed";
    case kLoginRejected: return "the server refused the login name";
    case kPasswordRejected: return "the server refused the password";
    case kAuthRefused: return "authentication refused: no TLS, no supported mechanism, or wrong credentials";
    case kCannotOpen: return "the secure connection could not be opened (TLS handshake or certificate check failed)";
    case kBadBody: return "the message body is of an unknown kind";
    case kBodyNotWritten: return "the message could not be written";
    case kStartTlsFailed: return "STARTTLS was not offered, refused, or its certificate check failed";
    default: return "unknown result";
  }
}

void UxMailSender::setHostName(const std::string& hostName) {
  // rfind splits at the last colon, so "mail.host:587" gives host mail.host and port 587; the port
  // text goes through atoi.
  const std::size_t colon = hostName.rfind(':');
  if (colon == std::string::npos) {
    hostName_ = hostName;
    return;
  }
  hostName_ = hostName.substr(0, colon);
  setPortNumber(std::atoi(hostName.c_str() + colon + 1));
}

void UxMailSender::setPortNumber(int port) {
  portNumber_ = port;
  // Changing the port while secure re-derives starttls_: only 25 and 587 mean STARTTLS, any other
  // port implicit TLS.
  if (secure_) starttls_ = port == 25 || port == 587;
}

void UxMailSender::setSecure(bool secure) {
  secure_ = secure;
  if (secure_) starttls_ = portNumber_ == 25 || portNumber_ == 587;
}

std::optional<std::string> UxMailSender::senderDomain() const {
  if (!sender_) return std::nullopt;
  const std::size_t at = sender_->rfind('@');
  // The domain is the part after the last '@', or the whole sender when it holds none; it names
  // the EHLO and the Message-ID.
  return at == std::string::npos ? *sender_ : sender_->substr(at + 1);
}

int UxMailSender::connect() {
  // An unset host and an empty host are told apart: kNoHostOrDomain versus kEmptyHost.
  if (!hostName_) {
    logSmtp("Server hostname not specified");
    return kNoHostOrDomain;
  }
  if (hostName_->empty()) {
    logSmtp("Server hostname empty");
    return kEmptyHost;
  }
  const std::optional<std::string> domain = senderDomain();
  if (!domain || domain->empty()) {
    logSmtp("No domain specified");
    return kNoHostOrDomain;
  }
  // Checked before anything is written so no text from these settings reaches the server with an
  // embedded line break; recipients are checked in sendMailTo.
  if (breaksLine(*hostName_) || breaksLine(*sender_) || breaksLine(contentType_)) {
    logSmtp("The server name, the sender or the content type holds a line break or NUL; nothing sent");
    return kNoHostOrDomain;
  }
  // Any earlier connection is dropped first, so each call starts a fresh conversation.
  disconnect();
  connection_ = std::make_unique<UxSmtpConnection>(timeout_);
  std::string why;
  if (connection_->connect(*hostName_, portNumber_, why) != UxSmtpConnection::ConnectResult::Connected) {
    logSmtp("Server " + *hostName_ + " is not reachable (" + why + ")");
    connection_.reset();
    return kUnreachable;
  }
  // Implicit TLS: the handshake runs before the greeting is read; the STARTTLS case waits for
  // authenticate.
  if (secure_ && !starttls_) {
    const auto status = connection_->startTls(*hostName_, caFile_, why);
    if (status != UxSmtpConnection::Status::Ok) {
      logSmtp(status == UxSmtpConnection::Status::Timeout ? std::string("Timeout") : "Could not open read stream (TLS: " + why + ")");
      connection_.reset();
      return status == UxSmtpConnection::Status::Timeout ? kConversationFailed : kCannotOpen;
    }
  }
  return kSent;
}

void UxMailSender::disconnect() { connection_.reset(); }

bool UxMailSender::writeRaw(const std::string& bytes, const char* failure) {
  lastTimedOut_ = false;
  std::string why;
  // Without a connection the write counts as failed, not timed out.
  const auto status = connection_ ? connection_->write(bytes, why) : UxSmtpConnection::Status::Failed;
  if (status == UxSmtpConnection::Status::Ok) return true;
  lastTimedOut_ = status == UxSmtpConnection::Status::Timeout;
  logSmtp(lastTimedOut_ ? std::string("Timeout") : failure);
  return false;
}

bool UxMailSender::writeLine(const std::string& line, const char* failure) { return writeRaw(line + "\r\n", failure); }

bool UxMailSender::readValidReply(std::string& text, int* code) {
  lastTimedOut_ = false;
  text.clear();
  if (!connection_) return false;
  UxSmtpConnection::Reply reply = connection_->readReply();
  // The code is handed back even when the reply failed, so callers can compare it after a refusal.
  if (code) *code = reply.code;
  if (reply.status == UxSmtpConnection::Status::Timeout) {
    lastTimedOut_ = true;
    logSmtp("Timeout");
    return false;
  }
  if (reply.status != UxSmtpConnection::Status::Ok) {
    logSmtp("Read Error -> " + reply.error);
    return false;
  }
  // A rejected reply still fills text and lastLines_, so callers can log what the server said; a
  // read error or time-out leaves text empty and lastLines_ unchanged.
  text = reply.text;
  lastLines_ = std::move(reply.lines);
  return !reply.rejected;
}

int UxMailSender::greet() {
  lastTimedOut_ = false;
  // The server speaks first, so the greeting is read before anything is written.
  UxSmtpConnection::Reply greeting = connection_ ? connection_->readReply() : UxSmtpConnection::Reply{};
  if (greeting.status == UxSmtpConnection::Status::Timeout) {
    logSmtp("Timeout");
    return kConversationFailed;
  }
  if (greeting.status != UxSmtpConnection::Status::Ok) {
    logSmtp("Error while receiving EHLO (" + greeting.error + ")");
    return kConversationFailed;
  }
  if (greeting.rejected) {
    logSmtp("Greeting: " + greeting.text);
    return kRejected;
  }
  return sayEhlo();
}

int UxMailSender::sayEhlo() {
  // senderDomain is dereferenced unchecked because connect already refused a sender without a
  // domain; greet and sayEhlo run only after a successful connect.
  if (!writeLine("EHLO " + *senderDomain(), "Error while sending EHLO")) return kConversationFailed;
  std::string text;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("EHLO: " + text);
    return kRejected;
  }
  // The capability lines are kept for upgradeToTls and chooseMechanism; lastLines_ is overwritten
  // by every later reply.
  ehloLines_ = lastLines_;
  return kSent;
}

int UxMailSender::upgradeToTls() {
  const bool offered = std::any_of(ehloLines_.begin(), ehloLines_.end(), [](const std::string& line) {
    // substr(4) drops the code and separator, so "250-STARTTLS" and "250 starttls " both match
    // after trimming and upper-casing.
    return line.size() > 4 && upper(trimmed(line.substr(4))) == "STARTTLS";
  });
  // With STARTTLS expected but not offered, the sender stops rather than continue unencrypted.
  if (!offered) {
    logSmtp("STARTTLS: the server does not offer it; nothing is sent in the clear");
    return kStartTlsFailed;
  }
  if (!writeLine("STARTTLS", "Error while sending STARTTLS")) return failureCode(kStartTlsFailed);
  std::string text;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("STARTTLS: " + text);
    return kStartTlsFailed;
  }
  std::string why;
  const auto status = connection_->startTls(*hostName_, caFile_, why);
  if (status != UxSmtpConnection::Status::Ok) {
    logSmtp(status == UxSmtpConnection::Status::Timeout ? std::string("Timeout") : "STARTTLS: " + why);
    return status == UxSmtpConnection::Status::Timeout ? kConversationFailed : kStartTlsFailed;
  }
  // What the server said before TLS may have been altered on the way; it is asked again.
  ehloLines_.clear();
  return sayEhlo();
}

int UxMailSender::chooseMechanism() {
  authType_ = kAuthNone;
  for (const std::string& line : ehloLines_) {
    if (line.size() <= 4) continue;
    const std::string keyword = upper(trimmed(line.substr(4)));
    if (!keyword.starts_with("AUTH ") && !keyword.starts_with("AUTH=")) continue;
    std::vector<std::string> offered;
    std::string word;
    // substr(5) drops "AUTH " or "AUTH="; the appended space flushes the last word. "250-AUTH
    // LOGIN PLAIN" gives LOGIN and PLAIN, and PLAIN wins by the order below.
    for (char c : keyword.substr(5) + " ") {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!word.empty()) offered.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    auto has = [&offered](const char* name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    if (has("DIGEST-MD5")) authType_ = kAuthDigestMd5;
    else if (has("CRAM-MD5")) authType_ = kAuthCramMd5;
    else if (has("PLAIN")) authType_ = kAuthPlain;
    else if (has("LOGIN")) authType_ = kAuthLogin;
    // Only the first AUTH line counts; when none of the four is offered authType_ stays kAuthNone
    // and authenticate refuses.
    break;
  }
  return authType_;
}

int UxMailSender::authenticate() {
  if (!connection_) return kConversationFailed;
  if (int result = greet(); result != kSent) return result;
  // The upgrade comes before the mechanism choice so the AUTH line is taken from the EHLO sent
  // under TLS.
  if (secure_ && starttls_) {
    if (int result = upgradeToTls(); result != kSent) return result;
  }
  // An explicit Auth Type is kept as set; only kAuthChoose reads the server's list.
  if (authType_ == kAuthChoose) chooseMechanism();
  // No login means no AUTH command at all; the conversation goes straight on to sending.
  if (!login_ || login_->empty()) return kSent;
  if (!password_) return kNoPassword;
  if (password_->empty()) return kEmptyPassword;
  // Checked after the password tests, so a missing password reports kNoPassword even on a plain
  // connection; no mechanism below runs without TLS.
  if (!connection_->secured()) {
    logSmtp("Refusing to send the login over a connection without TLS; turn on \"Is Secure\"");
    return kAuthRefused;
  }
  switch (authType_) {
    case kAuthLogin: return authLogin();
    case kAuthPlain: return authPlain();
    case kAuthCramMd5: return authCramMd5();
    case kAuthDigestMd5: return authDigestMd5();
    default:
      logSmtp("Authentication mechanism " + std::to_string(authType_) + " is not supported");
      return kAuthRefused;
  }
}

int UxMailSender::authLogin() {
  if (!writeLine("AUTH LOGIN", "Error while sending 'AUTH LOGIN'")) return kConversationFailed;
  std::string text;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> AUTH LOGIN (" + text + ")");
    return kAuthRefused;
  }
  if (!writeLine(UxBase64::encode(login_->view()), "SMTP Error while sending login")) return kConversationFailed;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> Login (" + text + ")");
    return kLoginRejected;
  }
  const UxSecretBytes encoded(UxBase64::encode(password_->view()));
  // The base64 form of the password is kept in UxSecretBytes like the password itself.
  if (!writeLine(encoded.bytes(), "Error while sending password")) return failureCode(kLoginRejected);
  int code = 0;
  // The password step needs a 2xx code, not just a reply readValidReply accepts; a 334 asking for
  // more counts as refused.
  if (!readValidReply(text, &code) || code / 100 != 2) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> Password (" + text + ")");
    return kPasswordRejected;
  }
  return kSent;
}

int UxMailSender::authPlain() {
  // The standard form (no authorisation identity) first; some servers want the login repeated as
  // the authorisation identity.
  const std::string login(login_->view());
  // The first form is NUL login NUL password; the second puts the login before the first NUL as
  // well.
  const UxSecretBytes forms[] = {
      UxSecretBytes(std::string(1, '\0') + login + std::string(1, '\0') + password_->bytes()),
      UxSecretBytes(login + std::string(1, '\0') + login + std::string(1, '\0') + password_->bytes()),
  };
  std::string text;
  for (const UxSecretBytes& form : forms) {
    const UxSecretBytes line("AUTH PLAIN " + UxBase64::encode(form.view()));
    if (!writeLine(line.bytes(), "Error while sending 'AUTH PLAIN'")) return kConversationFailed;
    int code = 0;
    // A refusal of the first form falls through to the second; text keeps the last reply for the
    // log.
    if (readValidReply(text, &code) && code / 100 == 2) return kSent;
    if (lastTimedOut_) return kConversationFailed;
  }
  logSmtp("Error -> AUTH PLAIN (" + text + ")");
  return kAuthRefused;
}

std::optional<std::string> UxMailSender::challengeFor(const std::string& mechanism, const char* sendError,
                                                     int& failure) {
  // Preset so a failed write or a time-out reports kConversationFailed; only a server answer
  // changes it.
  failure = kConversationFailed;
  if (!writeLine("AUTH " + mechanism, sendError)) return std::nullopt;
  std::string text;
  int code = 0;
  if (!readValidReply(text, &code)) {
    if (lastTimedOut_) return std::nullopt;
    logSmtp("Error -> AUTH " + mechanism + " (" + text + ")");
    failure = kAuthRefused;
    return std::nullopt;
  }
  // A challenge must be a 334 with text after the four-character "334 " prefix, which is stripped
  // from the result.
  if (code != 334 || text.size() <= 4) {
    logSmtp("Error -> response too short (" + text + ")");
    failure = kChallengeFailed;
    return std::nullopt;
  }
  return text.substr(4);
}

int UxMailSender::authCramMd5() {
  int failure = 0;
  std::optional<std::string> challengeText = challengeFor("CRAM-MD5", "Error while sending AUTH CRAM-MD5", failure);
  if (!challengeText) return failure;
  // The challenge is base64; decode skips characters outside the alphabet such as trailing line
  // ends.
  const std::string challenge = UxBase64::decode(*challengeText);
  std::string text;
  int code = 0;
  const UxSecretBytes answer(UxSaslResponses::cramMd5(login_->view(), password_->view(), challenge));
  if (!writeLine(UxBase64::encode(answer.view()), "Error while sending 'AUTH'")) return kConversationFailed;
  if (!readValidReply(text, &code) || code / 100 != 2) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> AUTH (" + text + ")");
    return kChallengeFailed;
  }
  return kSent;
}

int UxMailSender::authDigestMd5() {
  int failure = 0;
  std::optional<std::string> challengeText =
      challengeFor("DIGEST-MD5", "Error while sending 'AUTH DIGEST-MD5'", failure);
  if (!challengeText) return failure;
  const std::string ticket = *challengeText;
  std::string text;
  int code = 0;
  // challengeFor already required text after the prefix; this also requires the base64 challenge
  // itself to exceed four characters.
  if (ticket.size() <= 4) {
    logSmtp("Error -> ticket too short (#1 - " + ticket + ")");
    return kChallengeFailed;
  }
  const auto directives = UxSaslResponses::digestDirectives(UxBase64::decode(ticket));
  auto value = [&directives](const char* name) {
    auto found = directives.find(name);
    return found == directives.end() ? std::string() : found->second;
  };
  const std::string realm = value("realm");
  const std::string nonce = value("nonce");
  const std::string qop = value("qop");
  // qop is matched as a whole item of its comma list: "auth,auth-int" passes, "auth-int" alone
  // fails; a challenge without qop is accepted.
  if (nonce.empty() || (!qop.empty() && ("," + qop + ",").find(",auth,") == std::string::npos)) {
    logSmtp("Error -> AUTH DIGEST-MD5 (the challenge has no nonce or does not offer qop auth)");
    return kChallengeFailed;
  }
  // cnonceForTesting_, when set, replaces the random cnonce so a response can be compared with a
  // known one.
  const std::string cnonce = cnonceForTesting_.empty() ? randomHex(16) : cnonceForTesting_;
  const std::string digestUri = "smtp/local/" + realm;
  const std::string login(login_->view());
  const UxSaslResponses::DigestInput input{login, realm, password_->view(), nonce, cnonce, digestUri};
  // nc is fixed at 00000001 because this code answers each nonce once; the same input feeds
  // digestResponse here and digestServerResponse for the rspauth check.
  const std::string response =
      "username=\"" + login + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",nc=00000001,cnonce=\"" + cnonce +
      "\",digest-uri=\"" + digestUri + "\",response=" + UxSaslResponses::digestResponse(input) +
      ",qop=auth,charset=utf-8";
  if (!writeLine(UxBase64::encode(response), "Error while sending AUTH")) return kConversationFailed;
  if (!readValidReply(text, &code)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> AUTH DIGEST-MD5 (" + text + ")");
    return kChallengeFailed;
  }
  // The server proves it knows the password too before the exchange counts.
  const auto answer = code == 334 && text.size() > 4 ? UxSaslResponses::digestDirectives(UxBase64::decode(text.substr(4)))
                                                     : std::map<std::string, std::string>{};
  auto rspauth = answer.find("rspauth");
  if (rspauth == answer.end() || rspauth->second != UxSaslResponses::digestServerResponse(input)) {
    logSmtp("Error -> AUTH DIGEST-MD5 (the server's rspauth is missing or wrong: " + text + ")");
    return kChallengeFailed;
  }
  // After a valid rspauth the client sends an empty line, and only a 235 completes the login.
  if (!writeLine("", "Error while sending AUTH")) return kConversationFailed;
  if (!readValidReply(text, &code) || code != 235) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error -> AUTH DIGEST-MD5 (" + text + ")");
    return kChallengeFailed;
  }
  return kSent;
}

std::string UxMailSender::encodedSubject(const std::string& subject) {
  std::string encoded = UxBase64::encode(subject);
  std::string shortened = subject;
  // The encoded word must stay under 78 characters: up to 57 bytes encode to 76, so a longer
  // subject is cut until it plus "..." fits in 57 bytes, at most 54 bytes of the original.
  while (encoded.size() >= 78 && !shortened.empty()) {
    // Drop one whole character, never half of a UTF-8 sequence.
    do {
      shortened.pop_back();
    } while (!shortened.empty() && (static_cast<unsigned char>(shortened.back()) & 0xC0) == 0x80);
    // The loop above leaves the text ending on a byte that is not a continuation byte; if that
    // byte starts a multi-byte sequence, the sequence was cut, so it goes as well.
    if (!shortened.empty() && static_cast<unsigned char>(shortened.back()) >= 0xC0) shortened.pop_back();
    encoded = UxBase64::encode(shortened + "...");
  }
  return encoded;
}

std::string UxMailSender::completeStringForText(const std::string& text) {
  // Each text run becomes its own part opened by the boundary, in base64 so no line of it can
  // begin with a dot or carry a stray line break.
  return std::string("--") + kBoundary + "\r\nContent-Transfer-Encoding: base64\r\n" +
         "Content-type: text/plain; charset=UTF-8;\r\n\r\n" + UxBase64::encodeLines(text) + "\r\n";
}

std::string UxMailSender::completeStringForAttachment(const UxMailAttachment& attachment) {
  // Attachment type and name pass through quotable so they cannot close the quoted parameter or
  // start a new header line.
  return std::string("--") + kBoundary + "\r\nContent-Transfer-Encoding: base64\r\nContent-type: " +
         quotable(attachment.mimeType) + "; charset=UTF-8; name=\"" + quotable(attachment.fileName) + "\"\r\n\r\n" +
         UxBase64::encodeLines(attachment.data) + "\r\n";
}

int UxMailSender::sendMailTo(const std::vector<std::string>& recipients, const std::string& subject,
                             const UxMailBody& body) {
  // Recipients are checked before connecting, so one bad recipient sends nothing at all.
  for (const std::string& recipient : recipients) {
    if (breaksLine(recipient)) {
      logSmtp("A recipient holds a line break or NUL; nothing sent");
      return kRejected;
    }
  }
  if (int result = connect(); result != kSent) return result;
  if (int result = authenticate(); result != kSent) return result;
  const int result = sendMessage(recipients, subject, body);
  // On success the connection stays open until disconnect, the next connect or destruction; a
  // failed message drops it now.
  if (result != kSent) disconnect();
  return result;
}

int UxMailSender::checkMailSettingsAndSending(bool send, const std::string& subject, const UxMailBody& body) {
  // Without send the check stops after authentication, with no MAIL FROM; with send it mails the
  // configured recipients.
  if (!send) {
    if (int result = connect(); result != kSent) return result;
    return authenticate();
  }
  return sendMailTo(recipients_, subject, body);
}

int UxMailSender::sendMessage(const std::vector<std::string>& recipients, const std::string& subject,
                              const UxMailBody& body) {
  std::string text;
  if (!writeLine("MAIL FROM: <" + *sender_ + ">", "Error while sending MAIL FROM")) return kConversationFailed;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("SEMTP: MAIL FROM: " + text);
    return kRejected;
  }
  for (const std::string& recipient : recipients) {
    // Each recipient is trimmed for the envelope but logged as given; the first refusal ends the
    // message.
    if (!writeLine("RCPT TO: <" + trimmed(recipient) + ">", "Error while sending RCPT TO")) return kConversationFailed;
    if (!readValidReply(text)) {
      if (lastTimedOut_) return kConversationFailed;
      logSmtp("RCPT TO: <" + recipient + ">: " + text);
      return kRejected;
    }
  }
  if (!writeLine("DATA", "Error while sending DATA")) return kConversationFailed;
  int code = 0;
  // The DATA reply must be exactly 354 before any header is written.
  if (!readValidReply(text, &code) || code != 354) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("DATA: " + text);
    return kRejected;
  }
  std::string joined;
  // The To header lists every recipient as given, separated by a comma and a space.
  for (const std::string& recipient : recipients) joined += (joined.empty() ? "" : ", ") + recipient;
  writeLine("MIME-Version: 1.0", "Error while sending 'MIME-Version'");
  if (body.styled) {
    // A styled body is multipart under contentType_, with the fixed boundary each part opens with;
    // a plain body is one base64 text part described by the top-level header.
    writeLine("Content-Type: " + contentType_ + "; boundary=\"" + kBoundary + "\"", "Error while sending 'Content-Type'");
  } else {
    writeLine("Content-Transfer-Encoding: base64", "Error while sending 'Content-Transfer-Encoding'");
    writeLine("Content-type: text/plain; charset=UTF-8;", "Error while sending 'Content-Type'");
  }
  writeLine(std::string("X-Mailer: ") + kMailerName, "Error while sending 'X-Mailer'");
  writeLine("Date: " + rfc5322Date(), "Error while sending 'Date'");
  writeLine("Message-ID: <" + randomHex(16) + "@" + *senderDomain() + ">", "Error while sending 'Message-ID'");
  writeLine("From: " + *sender_, "Error while sending 'From'");
  writeLine("To: " + joined, "Error while sending 'To'");
  writeLine("Subject: =?UTF-8?B?" + encodedSubject(subject) + "?=", "Error while sending 'Subject'");
  writeLine("", "Error while sending the end of the header");
  // writeRaw resets lastTimedOut_ on each write, so this sees the outcome of the blank line that
  // ends the header.
  if (lastTimedOut_) return kConversationFailed;
  if (int result = sendMailBody(body); result != kSent) return result;
  // QUIT must be answered too; a refused QUIT reports kRejected even after the message was
  // accepted.
  if (!writeLine("QUIT", "Error while sending 'QUIT'")) return kConversationFailed;
  if (!readValidReply(text)) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("QUIT: " + text);
    return kRejected;
  }
  logSmtp("Connect to SMTP server " + *hostName_ + ":" + std::to_string(portNumber_) + " success");
  return kSent;
}

int UxMailSender::sendMailBody(const UxMailBody& body) {
  if (body.styled) {
    logSmtp("Sending body attributed with attachment");
    for (const UxMailBody::Run& run : body.runs) {
      const std::string part = std::holds_alternative<std::string>(run)
                                   ? completeStringForText(std::get<std::string>(run))
                                   : completeStringForAttachment(std::get<UxMailAttachment>(run));
      if (!writeRaw(part, "Error while sending mail body")) return failureCode(kBodyNotWritten);
    }
    // The closing boundary is written only when at least one part was.
    if (!body.runs.empty() && !writeLine(std::string("--") + kBoundary + "--", "Error while sending end of attachments"))
      return failureCode(kBodyNotWritten);
  } else {
    logSmtp("Sending body raw string");
    if (!writeRaw(UxBase64::encodeLines(body.text), "Error while sending mail body")) return failureCode(kBodyNotWritten);
  }
  // writeLine adds CR LF, so the bytes are CR LF . CR LF, which ends DATA; every body line is
  // base64 or a boundary, so none begins with a dot.
  if (!writeLine("\r\n.", "Error while sending mail end")) return kConversationFailed;
  std::string text;
  int code = 0;
  // The answer to the end of data decides whether the message was accepted; anything but 2xx is
  // kRejected.
  if (!readValidReply(text, &code) || code / 100 != 2) {
    if (lastTimedOut_) return kConversationFailed;
    logSmtp("Error at the end of mail: " + text);
    return kRejected;
  }
  return kSent;
}
