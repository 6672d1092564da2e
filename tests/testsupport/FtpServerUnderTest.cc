#include "FtpServerUnderTest.h"

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

FtpServerUnderTest::FtpServerUnderTest(const Options& options) : options_(options) {
  std::filesystem::create_directories(root());
  // Certificates are made before any start, since both the Python server with explicit TLS and
  // vsftpd read them when they start.
  if (options.explicitTls || options.vsftpdImplicitTls) makeCertificates();
  // When several options are set, vsftpd wins over proftpd, and proftpd wins over the Python
  // server.
  if (options.vsftpdImplicitTls)
    startVsftpd();
  else if (options.proftpd)
    startProftpd();
  else
    startPython(options);
}

std::string FtpServerUnderTest::url(const std::string& path) const {
  return std::string(implicitTls_ ? "ftps" : "ftp") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string FtpServerUnderTest::commandLog() const {
  // Returns empty until the server has written a command log.
  return std::filesystem::exists(dir_.file("commands.log")) ? readTextFile(dir_.file("commands.log")) : "";
}

int FtpServerUnderTest::mostSessionsAtOnce() const {
  std::istringstream log(readTextFile(dir_.file("server.err")));
  int open = 0, most = 0;
  for (std::string line; std::getline(log, line);) {
    // Counts open sessions line by line: opened, opened, closed, opened gives 1, 2, 1, 2, so the
    // most is 2.
    if (line.find("FTP session opened") != std::string::npos) most = std::max(most, ++open);
    if (line.find("FTP session closed") != std::string::npos) --open;
  }
  return most;
}

void FtpServerUnderTest::kill() {
  if (process_) {
    process_->kill();
    // Waits for the process to end before dropping it, so a restart does not overlap the old
    // server.
    process_->wait();
    process_.reset();
  }
}

void FtpServerUnderTest::restart() {
  kill();
  // restart() always brings back the Python server on the port kept in port_, whatever server the
  // options first chose. startPython waits for a port only while port_ is 0, so the loop below
  // waits up to about 10 s for the port to accept connections.
  startPython(options_);
  for (int i = 0; i < 200 && !loopbackPortAccepts(static_cast<std::uint16_t>(port_)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void FtpServerUnderTest::makeCertificates() {
  const std::string ca = dir_.file("ca"), server = dir_.file("server");
  // Makes a self-signed test authority, valid two days, with an unencrypted key.
  runOrThrow({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test authority",
       "-keyout", ca + ".key", "-out", ca + ".pem"});
  // Makes the server key and a signing request for the name 127.0.0.1.
  runOrThrow({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", server + ".key",
       "-out", server + ".csr"});
  // The IP subjectAltName lets clients that check the address against the certificate accept it.
  writeTextFile(server + ".ext", "subjectAltName=IP:127.0.0.1\n");
  runOrThrow({"/usr/bin/openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
       "-CAcreateserial", "-days", "2", "-extfile", server + ".ext", "-out", server + ".crt"});
  // Writes one file with the certificate then the key, the form given to the Python server's
  // --tls-cert. vsftpd reads the .crt and .key files separately.
  writeTextFile(server + ".pem", readTextFile(server + ".crt") + readTextFile(server + ".key"));
}

void FtpServerUnderTest::startPython(const Options& options) {
  // The password goes to the server through a file, which keeps it off the command line.
  writeTextFile(dir_.file("password"), kPassword);
  std::vector<std::string> argv = {"/usr/bin/python3",  sourceFile("tests/servers/ftp_server.py"),
                                   "--root",            root(),
                                   "--user",            kUser,
                                   "--password-file",   dir_.file("password"),
                                   "--log",             dir_.file("commands.log")};
  if (!options.mlsd) argv.push_back("--no-mlsd");
  if (!options.mfmt) argv.push_back("--no-mfmt");
  // A restarted server keeps its port.
  if (port_ != 0) argv.insert(argv.end(), {"--port", std::to_string(port_)});
  if (options.explicitTls) argv.insert(argv.end(), {"--tls-cert", dir_.file("server.pem")});
  if (options.dropAfterBytes >= 0)
    argv.insert(argv.end(), {"--drop-after", std::to_string(options.dropAfterBytes), "--drop-file",
                             options.dropFileSuffix});
  // Background output goes to files named from dir_/server: the port is read from server.out and
  // errors from server.err.
  process_.emplace(startInBackground(argv, {{"PATH", "/usr/bin:/bin"}}, dir_.file("server")));
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::string out = readTextFile(dir_.file("server.out"));
    // Only a complete line counts, so a half-written port number is never parsed. The loop makes
    // up to 200 tries 50 ms apart, about 10 s.
    if (!out.empty() && out.back() == '\n') port_ = std::stoi(out);
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port_ == 0) throw std::runtime_error("the test FTP server did not start: " + readTextFile(dir_.file("server.err")));
}

void FtpServerUnderTest::startVsftpd() {
  implicitTls_ = true;
  // The port is picked here because vsftpd's config must name it.
  port_ = freeLoopbackPort();
  std::filesystem::create_directories(dir_.file("empty"));
  // Anonymous writers, since vsftpd checks local users against the system's accounts; the
  // served folder is only reached through TLS with the test authority's certificate.
  writeTextFile(dir_.file("vsftpd.conf"),
                "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
                    "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
                    "anon_root=" + root() + "\nno_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
                    "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                    "force_dot_files=YES\nseccomp_sandbox=NO\nsecure_chroot_dir=" + dir_.file("empty") +
                    "\nssl_enable=YES\nimplicit_ssl=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                    "force_anon_data_ssl=YES\nrequire_ssl_reuse=NO\nrsa_cert_file=" + dir_.file("server.crt") +
                    "\nrsa_private_key_file=" + dir_.file("server.key") +
                    "\nlog_ftp_protocol=YES\nvsftpd_log_file=" + dir_.file("commands.log") +
                    "\nxferlog_enable=YES\ndual_log_enable=NO\nsyslog_enable=NO\n");
  process_.emplace(startInBackground({"/usr/sbin/vsftpd", dir_.file("vsftpd.conf")}, {{"PATH", "/usr/bin:/bin"}},
                                     dir_.file("server")));
  waitUntilAccepting("vsftpd");
}

bool FtpServerUnderTest::proftpdAvailable() {
  // Checks for an executable proftpd in the bundled folder, so tests can check this before asking
  // for it.
  return access((std::string(kProftpdFolder) + "/usr/sbin/proftpd").c_str(), X_OK) == 0;
}

void FtpServerUnderTest::startProftpd() {
  port_ = freeLoopbackPort();
  // A user of the server's own password file, working as nobody in the served folder.
  // The server works as nobody, who must reach the served folder.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  // Every permission bit is set on the served folder so that nobody can read, write and create
  // files there.
  std::filesystem::permissions(root(), std::filesystem::perms::all);
  // openssl passwd -6 gives a SHA-512 crypt hash for the password file.
  CommandResult hash = runCommand({"/usr/bin/openssl", "passwd", "-6", kPassword});
  if (hash.exitStatus != 0) throw std::runtime_error("openssl passwd failed: " + hash.err);
  // Removes trailing newlines so the hash fits in one passwd line.
  hash.out.erase(hash.out.find_last_not_of('\n') + 1);
  // The user gets uid and gid 65534, matching the nogroup entry written below, with the served
  // folder as home.
  writeTextFile(dir_.file("passwd"), std::string(kUser) + ":" + hash.out + ":65534:65534::" + root() + ":/bin/sh\n");
  writeTextFile(dir_.file("group"), "nogroup:x:65534:\n");
  // Only the owner can read and write the password file.
  std::filesystem::permissions(dir_.file("passwd"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string folder = kProftpdFolder;
  writeTextFile(dir_.file("proftpd.conf"),
                "ServerType standalone\nDefaultServer on\nPort " + std::to_string(port_) +
                    "\nDefaultAddress 127.0.0.1\nUseIPv6 off\nPidFile " + dir_.file("pid") +
                    "\nScoreboardFile " + dir_.file("scoreboard") +
                    "\nDelayTable none\nWtmpLog off\nUser nobody\nGroup nogroup\nAuthOrder mod_auth_file.c\n"
                    "AuthUserFile " + dir_.file("passwd") + "\nAuthGroupFile " + dir_.file("group") +
                    "\nRequireValidShell off\nSystemLog " + dir_.file("commands.log") + "\nModulePath " + folder +
                    "/usr/lib/proftpd\n<IfModule mod_dso.c>\nLoadModule mod_site_misc.c\n</IfModule>\n");
  // -n keeps proftpd in the foreground so process_ tracks the server itself.
  process_.emplace(startInBackground({folder + "/usr/sbin/proftpd", "-n", "-c", dir_.file("proftpd.conf")},
                                     {{"PATH", "/usr/bin:/bin"}}, dir_.file("server")));
  waitUntilAccepting("proftpd");
}

void FtpServerUnderTest::waitUntilAccepting(const std::string& what) {
  // Makes up to 200 tries 50 ms apart, about 10 s, before giving up with the server's error
  // output.
  for (int i = 0; i < 200; ++i) {
    if (loopbackPortAccepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(what + " did not start: " + readTextFile(dir_.file("server.err")));
}
