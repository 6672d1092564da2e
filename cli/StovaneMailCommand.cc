/*
 * Edits, shows or tests the caller's report mail settings through the daemon. The CLI parse fills
 * the option members; execute then connects, reads the caller's preferences and takes their
 * "mailSettings" dictionary. When any setting option was given, apply() writes it into a copy,
 * which is saved and read back from the daemon so that a dropped password can be reported. What is
 * finally stored is printed by describe() when asked, or when nothing else was asked, and --test
 * has the daemon check it while test() polls for the result.
 */
#include "StovaneMailCommand.h"


#include <chrono>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>

#include "StovaneDaemonConnection.h"
#include "StovanePasswordPrompt.h"
#include "StovaneUsageError.h"

namespace {

// Key of the dictionary in the caller's preferences that holds every mail setting; execute reads
// it, and writes it back only after a change.
constexpr const char* kMailSettingsKey = "mailSettings";

// Maps each --auth word to the integer stored under "Auth Type"; describe uses the same table to
// turn a stored integer back into its word.
const std::map<std::string, int> kMechanisms = {{"auto", -2},      {"none", -1},      {"login", 0},
                                                {"plain", 1},      {"cram-md5", 2},   {"digest-md5", 4}};

// Linear search by value, since the map is keyed by name; a number no entry carries is printed as
// its digits, so a stored 3 shows as "3".
std::string mechanismName(std::int64_t value) {
  for (const auto& [name, number] : kMechanisms)
    if (number == value) return name;
  return std::to_string(value);
}

}  // namespace

// CLI11 fills the members while parsing, and Range and IsMember reject bad values there, before
// execute runs; the three password flags exclude one another, and --send is refused without
// --test.
StovaneMailCommand::StovaneMailCommand(CLI::App& app) {
  command_ = app.add_subcommand("mail", "Set, show or test where run reports are mailed");
  command_->add_option("--server", server_, "Outgoing mail server, optionally NAME:PORT");
  command_->add_option("--port", port_, "Server port (25, 465, 587 ...)")->check(CLI::Range(1, 65535));
  command_->add_option("--sender", sender_, "Sender address (its domain names this computer to the server)");
  command_->add_option("--recipient", recipients_, "Recipient address; repeat for several (replaces the list)");
  command_->add_option("--login", login_, "User name on the server (empty: no authentication)");
  command_->add_option("--auth", auth_, "Authentication mechanism")
      ->check(CLI::IsMember({"auto", "none", "login", "plain", "cram-md5", "digest-md5"}));
  command_->add_option("--security", security_, "starttls, tls (from the first byte) or none")
      ->check(CLI::IsMember({"starttls", "tls", "none"}));
  command_->add_option("--ca-file", caFile_, "Extra trusted CA certificates (PEM) for the server's certificate");
  command_->add_option("--timeout", timeout_, "Seconds to wait for each answer of the server")
      ->check(CLI::Range(1.0, 3600.0));
  auto* password = command_->add_flag("--password", password_, "Ask for the password (not echoed)");
  auto* stdinPassword = command_->add_flag("--password-stdin", passwordStdin_, "Read the password from standard input");
  auto* clear = command_->add_flag("--clear-password", clearPassword_, "Remove the stored password");
  password->excludes(stdinPassword)->excludes(clear);
  stdinPassword->excludes(clear);
  command_->add_flag("--show", show_, "Print the settings (the password only as \"set\")");
  auto* test = command_->add_flag("--test", test_, "Let the daemon connect and log in with the stored settings");
  command_->add_flag("--send", send_, "With --test: also send a test message")->needs(test);
}

// Only options that alter the stored settings count; --show, --test and --send do not, so "mail
// --test" reads the settings without saving them.
bool StovaneMailCommand::changesSomething() const {
  return server_ || sender_ || login_ || auth_ || security_ || caFile_ || port_ || timeout_ || !recipients_.empty() ||
         password_ || passwordStdin_ || clearPassword_;
}

// Only options that were given overwrite their key, so earlier settings survive; the function runs
// on a copy, and execute stores that copy only when true comes back.
bool StovaneMailCommand::apply(PlistDict& settings, std::ostream& err, std::istream& in) const {
  if (server_) settings["Host Name"] = *server_;
  if (port_) settings["Port Number"] = static_cast<std::int64_t>(*port_);
  if (sender_) settings["Sender"] = *sender_;
  if (!recipients_.empty()) {
    PlistArray list;
    for (const std::string& recipient : recipients_) list.emplace_back(recipient);
    settings["Recipients"] = std::move(list);
  }
  if (login_) settings["Login"] = *login_;
  if (auth_) settings["Auth Type"] = static_cast<std::int64_t>(kMechanisms.at(*auth_));
  // A dictionary that never had an authentication setting gets -2, the value the table gives
  // "auto".
  if (!settings.count("Auth Type")) settings["Auth Type"] = std::int64_t{-2};
  // Security is written when asked for, or when never stored: the default "starttls" gives Is
  // Secure true and Use STARTTLS true, "tls" gives true and false, and "none" gives false for
  // both.
  if (security_ || !settings.count("Is Secure")) {
    const std::string security = security_.value_or("starttls");
    settings["Is Secure"] = security != "none";
    settings["Use STARTTLS"] = security == "starttls";
  }
  if (caFile_) settings["CA File"] = *caFile_;
  if (timeout_) settings["Timeout"] = *timeout_;
  // Clearing stores an empty string rather than removing the key; the flag excludes both password
  // flags, so the branch below cannot refill it.
  if (clearPassword_) settings["Password"] = std::string();
  if (password_ || passwordStdin_) {
    std::optional<std::string> password;
    if (password_) {
      password = StovanePasswordPrompt::ask("Mail password: ");
      if (!password) {
        err << "stovane: no terminal to ask for the password on; use --password-stdin\n";
        return false;
      }
    } else {
      // Only the first line is taken; a CR left by CRLF input is dropped, so "secret\r\n" stores
      // "secret".
      std::string line;
      if (std::getline(in, line)) password = line;
      if (password && !password->empty() && password->back() == '\r') password->pop_back();
    }
    // An empty line or end of input is refused instead of storing an empty password; clearing the
    // password is left to --clear-password.
    if (!password || password->empty()) {
      err << "stovane: no password was given (use --clear-password to remove it)\n";
      return false;
    }
    settings["Password"] = *password;
  }
  return true;
}

// Builds the fixed lines one by one; text() shows a missing key as "(not set)", an empty string as
// "(empty)", numbers as digits and any other value as "(set)".
std::string StovaneMailCommand::describe(const PlistDict& settings) {
  std::ostringstream out;
  auto text = [&settings](const char* key) {
    auto found = settings.find(key);
    if (found == settings.end()) return std::string("(not set)");
    const PlistValue& value = found->second;
    if (value.isString()) return value.string().empty() ? std::string("(empty)") : value.string();
    if (value.isInteger()) return std::to_string(value.integer());
    if (value.isReal()) return std::to_string(value.real());
    return std::string("(set)");
  };
  // Recipients are joined with ", ", and an entry that is not a string shows as "?".
  std::string recipients;
  if (auto found = settings.find("Recipients"); found != settings.end() && found->second.isArray())
    for (const PlistValue& recipient : found->second.array())
      recipients += (recipients.empty() ? "" : ", ") + recipient.stringOr("?");
  // A missing or non-boolean value counts as false, so the security line reads "none" whenever Is
  // Secure is not true, whatever Use STARTTLS holds.
  const bool secure = settings.count("Is Secure") && settings.at("Is Secure").boolOr(false);
  const bool starttls = settings.count("Use STARTTLS") && settings.at("Use STARTTLS").boolOr(false);
  out << "server:     " << text("Host Name") << "\n";
  out << "port:       " << text("Port Number") << "\n";
  out << "security:   " << (!secure ? "none" : starttls ? "starttls" : "tls") << "\n";
  out << "sender:     " << text("Sender") << "\n";
  out << "recipients: " << (recipients.empty() ? "(none)" : recipients) << "\n";
  out << "login:      " << text("Login") << "\n";
  out << "password:   " << (settings.count("Password") ? "set" : "not set") << "\n";
  // A missing key and a non-integer value both print "none": integerOr(-1) gives -1, which the
  // table names "none".
  out << "auth:       "
      << (settings.count("Auth Type") ? mechanismName(settings.at("Auth Type").integerOr(-1)) : std::string("none"))
      << "\n";
  // These two lines are left out, not shown as "(not set)", when their key is absent.
  if (settings.count("CA File")) out << "CA file:    " << text("CA File") << "\n";
  if (settings.count("Timeout")) out << "timeout:    " << text("Timeout") << " s\n";
  return out.str();
}

// Starts the check with the --send choice, then asks for its result every 200 ms until the reply
// holds an integer "code" or stops saying it is pending.
int StovaneMailCommand::test(StovaneDaemonConnection& connection, const PlistDict& settings, std::ostream& out,
                             std::ostream& err) const {
  auto& daemon = connection.daemon();
  auto started = daemon.send(kQarvMsgCheckMailSettings, PlistValue(PlistDict{{"action", "start"}, {"send", send_}}));
  if (!started || !started->isDict()) {
    err << "stovane: the daemon did not start the check\n";
    return 1;
  }
  // Each step of the check waits at most the time-out; a few steps more than that is the limit.
  const double timeout = settings.count("Timeout") ? settings.at("Timeout").realOr(60) : 60;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout * 12 + 10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = daemon.send(kQarvMsgCheckMailSettings, PlistValue(PlistDict{{"action", "result"}}));
    const PlistValue* code = reply ? reply->find("code") : nullptr;
    if (code && code->isInteger()) {
      const PlistValue* meaning = reply->find("meaning");
      out << "code " << code->integer() << ": " << (meaning ? meaning->stringOr("") : std::string()) << "\n";
      // Any code other than 0 is printed like a success but gives exit status 1.
      return code->integer() == 0 ? 0 : 1;
    }
    // A reply that is missing, or has neither a code nor "pending", means the daemon no longer
    // knows of the check, so polling stops at once.
    if (!reply || !reply->find("pending")) {
      err << "stovane: the daemon lost the check\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  err << "stovane: the daemon did not finish the check in time\n";
  return 1;
}

int StovaneMailCommand::execute(std::ostream& out, std::ostream& err, std::istream& in) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  PlistDict own = connection.ownPreferences();
  PlistValue& stored = own[kMailSettingsKey];
  // A missing or non-dictionary entry is replaced by an empty dictionary so that dict() below has
  // one to copy.
  if (!stored.isDict()) stored = PlistDict{};
  if (changesSomething()) {
    PlistDict settings = stored.dict();
    if (!apply(settings, err, in)) return 1;
    stored = std::move(settings);
    // Preferences are read again after saving, so the password check and the printout show what
    // the daemon actually kept, not what was sent.
    connection.saveOwnPreferences(own);
    own = connection.ownPreferences();
    const PlistValue* saved = own.count(kMailSettingsKey) ? &own.at(kMailSettingsKey) : nullptr;
    // A password was asked for but the saved settings hold no "Password" key, so the daemon must
    // have refused or dropped it.
    if ((password_ || passwordStdin_) && !(saved && saved->find("Password"))) {
      err << "stovane: the daemon did not store the password (see the daemon's log)\n";
      return 1;
    }
  }
  const PlistValue* current = own.count(kMailSettingsKey) ? &own.at(kMailSettingsKey) : nullptr;
  const PlistDict settings = current && current->isDict() ? current->dict() : PlistDict{};
  // Printing is the default only when nothing was changed and no test was asked for; a plain
  // change prints nothing unless --show is given.
  if (show_ || (!test_ && !changesSomething())) out << describe(settings);
  // The test uses the settings just read back, so any changes on the same command line are tested
  // too.
  if (test_) return test(connection, settings, out, err);
  return 0;
}
