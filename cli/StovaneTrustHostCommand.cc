/*
 * Trusts an SFTP server's host keys from the command line. execute() parses the URL, turning a bad
 * or non-sftp URL into StovaneUsageError. It then scans the server's keys and rates each against
 * the user's known hosts, printing its fingerprint and state. If any key is not already trusted,
 * it asks for "yes" unless --yes is given, and records the scanned keys in the product's
 * known-hosts file. Errors from scanning, checking or recording become exit 1 with a message.
 */
#include "StovaneTrustHostCommand.h"

#include <istream>
#include <ostream>

#include "QarvKnownHostsFile.h"
#include "QarvSSHHostKeyCheck.h"
#include "QarvSSHKeyScan.h"
#include "QarvSSHLocations.h"
#include "StovaneUsageError.h"
#include "Url.h"

StovaneTrustHostCommand::StovaneTrustHostCommand(CLI::App& app) {
  command_ = app.add_subcommand("trust-host", "Show an SFTP server's host key fingerprints and trust them");
  command_->add_option("url", url_, "The server, as sftp://HOST[:PORT]")->required();
  command_->add_flag("--yes", yes_, "Trust the keys shown without asking (for scripts)");
}

int StovaneTrustHostCommand::execute(std::ostream& out, std::ostream& err, std::istream& in) {
  Url url = Url::fromPath("/");
  // Only a URL parse error becomes a usage error. Errors thrown later are caught by the block
  // further down.
  try {
    url = Url::parse(url_);
  } catch (const UrlError& e) {
    throw StovaneUsageError(std::string("not a server URL: ") + e.what());
  }
  if (url.scheme() != Url::Scheme::Sftp) throw StovaneUsageError("trust-host takes an sftp:// URL");
  const std::string server = QarvKnownHostsFile::hostName(url.host(), url.port());
  try {
    const std::vector<QarvSSHHostKey> keys = QarvSSHKeyScan::scan(url.host(), url.port());
    const QarvSSHHostKeyCheck check = QarvSSHHostKeyCheck::forCurrentUser(url.host(), url.port());
    out << "host keys of " << server << ":\n";
    bool allTrusted = true;
    for (const QarvSSHHostKey& key : keys) {
      const auto verdict = check.verdict(key);
      // A single key that is new, changed or revoked makes the command ask before recording.
      allTrusted = allTrusted && verdict == QarvSSHHostKeyCheck::Verdict::Trusted;
      const char* state = verdict == QarvSSHHostKeyCheck::Verdict::Trusted   ? "already trusted"
                          : verdict == QarvSSHHostKeyCheck::Verdict::Changed ? "CHANGED from the recorded key"
                          : verdict == QarvSSHHostKeyCheck::Verdict::Revoked ? "REVOKED"
                                                                             : "new";
      out << "  " << key.type() << " " << key.fingerprint() << " (" << state << ")\n";
    }
    if (allTrusted) {
      out << "every key is trusted already\n";
      return 0;
    }
    if (!yes_) {
      out << "Compare these fingerprints with the server's own. Trust them? Type yes to record them: " << std::flush;
      std::string answer;
      // Only the exact text "yes" records the keys. "Yes", an empty line or end of input declines
      // with exit 1.
      if (!std::getline(in, answer) || answer != "yes") {
        err << "stovane: nothing recorded\n";
        return 1;
      }
    }
    const std::string file = QarvSSHLocations::productKnownHostsFile();
    // All scanned keys are recorded, including ones that were already trusted.
    QarvSSHKeyScan::record(file, url.host(), url.port(), keys);
    out << "recorded in " << file << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "stovane: " << e.what() << "\n";
    return 1;
  }
}
