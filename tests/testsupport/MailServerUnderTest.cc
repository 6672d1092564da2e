/*
 * Runs the scripted Python mail server as a child process and reads back what it recorded. The
 * constructor makes certificates with openssl, turns the options into script arguments, starts the
 * process and polls for the port file. Failures are recorded with ADD_FAILURE rather than thrown,
 * which leaves port_ at 0. The recording methods read the files the script writes in the same
 * private folder, so each call sees the state at that moment.
 */
#include "MailServerUnderTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Reports the program and its first argument (for openssl, the subcommand) with stderr as a test
// failure. It returns whether the command succeeded, so the caller carries on either way.
bool run(const std::vector<std::string>& argv) {
  const CommandResult result = runCommand(argv);
  if (result.exitStatus != 0) ADD_FAILURE() << argv.front() << " " << argv[1] << " failed: " << result.err;
  return result.exitStatus == 0;
}

// A CA named `ca` and a certificate for "localhost" signed by it, in `folder`.
void makeCertificates(const std::string& folder, const std::string& ca, const std::string& server) {
  // Files are named after `ca` and `server`, e.g. ca.pem and server.key. server.ext is written on
  // every call with the same content.
  const std::string base = folder + "/";
  writeTextFile(base + "server.ext", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
  run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       base + ca + ".key", "-out", base + ca + ".pem", "-days", "2", "-subj", "/CN=Stovane test " + ca, "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       base + server + ".key", "-out", base + server + ".csr", "-subj", "/CN=localhost"});
  run({"/usr/bin/openssl", "x509", "-req", "-in", base + server + ".csr", "-CA", base + ca + ".pem", "-CAkey",
       base + ca + ".key", "-set_serial", "1", "-out", base + server + ".pem", "-days", "2", "-extfile",
       base + "server.ext"});
}

}  // namespace

// True only when /usr/bin/python3 is executable and can import aiosmtpd.
bool MailServerUnderTest::available() {
  return access(kPython, X_OK) == 0 &&
         runCommand({kPython, "-c", "import aiosmtpd"}).exitStatus == 0;
}

MailServerUnderTest::MailServerUnderTest(Options options) {
  makeCertificates(folder_.path(), "ca", "server");
  // With certificateFromUnknownCa, a second CA signs a second localhost certificate and the server
  // presents that one. caFile() still names ca.pem, so a client trusting only ca.pem cannot verify
  // it.
  if (options.certificateFromUnknownCa) makeCertificates(folder_.path(), "otherca", "otherserver");
  const std::string certificate = options.certificateFromUnknownCa ? "otherserver" : "server";
  std::vector<std::string> argv = {kPython,
                                   sourceFile("tests/servers/mail_server.py"),
                                   "--out",
                                   folder_.path(),
                                   "--port-file",
                                   folder_.file("port"),
                                   "--mode",
                                   options.mode,
                                   "--cert",
                                   folder_.file(certificate + ".pem"),
                                   "--key",
                                   folder_.file(certificate + ".key"),
                                   "--user",
                                   options.user,
                                   "--password",
                                   options.password};
  // Each optional flag is passed only when it differs from its default. Every refusal adds its own
  // --refuse pair, in order.
  if (options.authLine) argv.insert(argv.end(), {"--auth-line", *options.authLine});
  if (!options.offerStartTls) argv.push_back("--no-starttls");
  if (options.badRspauth) argv.push_back("--bad-rspauth");
  for (const std::string& refusal : options.refusals) argv.insert(argv.end(), {"--refuse", refusal});
  if (options.dataDelaySeconds > 0) argv.insert(argv.end(), {"--data-delay", std::to_string(options.dataDelaySeconds)});
  // PYTHONDONTWRITEBYTECODE=1 stops Python from writing a bytecode cache for the script.
  process_.emplace(startInBackground(argv, {{"PYTHONDONTWRITEBYTECODE", "1"}}, folder_.file("server")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 50 ms for up to 30 seconds, and an early exit of the process ends the wait at
    // once.
    if (std::filesystem::exists(folder_.file("port"))) {
      port_ = std::stoi(readTextFile(folder_.file("port")));
      return;
    }
    if (process_->tryWait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The constructor returns normally after this, so the object exists and port() reports 0.
  ADD_FAILURE() << "the mail server did not start: " << readTextFile(folder_.file("server.err"));
}

MailServerUnderTest::~MailServerUnderTest() {
  if (process_ && !process_->reaped()) {
    // The process is killed and reaped only if it has not been reaped already.
    process_->kill();
    process_->wait();
  }
}

// A missing file reads as no lines, so transcript() and acceptedRecipients() are empty until the
// script records something.
std::vector<std::string> MailServerUnderTest::lines(const std::string& name) const {
  std::vector<std::string> out;
  std::ifstream in(folder_.file(name));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> MailServerUnderTest::transcript() const { return lines("transcript.txt"); }
std::vector<std::string> MailServerUnderTest::acceptedRecipients() const { return lines("accepted.txt"); }

std::vector<std::string> MailServerUnderTest::messages() const {
  std::vector<std::string> out;
  // Counts up from message-1.eml to the first missing number. Example: with message-1 and
  // message-2 present and message-3 absent, two messages are returned, and messagePath(0) names
  // the first.
  for (int i = 1; std::filesystem::exists(folder_.file("message-" + std::to_string(i) + ".eml")); ++i)
    out.push_back(readTextFile(folder_.file("message-" + std::to_string(i) + ".eml")));
  return out;
}

bool MailServerUnderTest::waitForMessages(std::size_t count, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Every message file is reread at each 50 ms poll. If the count is already reached, it returns
  // true without sleeping. The deadline is checked only after the count, so seconds 0 still checks
  // once.
  while (messages().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> MailServerUnderTest::layout(const std::string& messageFile) {
  const CommandResult result = runCommand({kPython, sourceFile("tests/servers/mail_layout.py"), messageFile});
  // A nonzero exit is recorded as a failure, but whatever lines the script printed are still
  // returned.
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> out;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
