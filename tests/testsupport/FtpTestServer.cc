/*
 * Starts the Python FTP test server as a child process and waits until it listens. The constructor
 * makes the root folder, a password file and a netrc file. With explicit TLS it also makes a test
 * CA and a server certificate with openssl. It then turns the options into script arguments,
 * starts the process and polls the port file the script writes. The destructor terminates and
 * reaps the process unless it has already been reaped; url() and log() use only the port and the
 * log file.
 */
#include "FtpTestServer.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::string_literals;

namespace {

// Each requested byte gives two hex digits, each taken from the low four bits of a fresh
// random_device value, so randomHex(12) yields 24 characters.
std::string randomHex(std::size_t bytes) {
  std::random_device random;
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes; ++i) out << std::hex << (random() & 0xF) << (random() & 0xF);
  return out.str();
}

// A nonzero exit throws with the program's stderr, so a failed openssl step ends the constructor.
void run(const std::vector<std::string>& argv) {
  const CommandResult result = runCommand(argv);
  if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

}  // namespace

FtpTestServer::FtpTestServer(Options options) : options_(options), password_(randomHex(12)) {
  // The root must be new: if the folder already exists, mkdir fails and the constructor throws.
  if (::mkdir(root().c_str(), 0755) != 0) throw std::runtime_error("cannot make the server's root");
  writeTextFile(dir_.file("password"), password_);
  // The netrc line carries the same user and password the server is given, and the file is then
  // made readable by its owner only.
  writeTextFile(netrcFile(), "machine 127.0.0.1 login " + user_ + " password " + password_ + "\n");
  ::chmod(netrcFile().c_str(), 0600);

  std::vector<std::string> argv = {"/usr/bin/python3",
                                   sourceFile("tests/testsupport/ftp_test_server.py"),
                                   "--root",
                                   root(),
                                   "--port-file",
                                   dir_.file("port"),
                                   "--log",
                                   dir_.file("log"),
                                   "--user",
                                   user_,
                                   "--password-file",
                                   dir_.file("password")};
  if (!options_.mlsd) argv.push_back("--list-only");
  if (options_.explicitTls) {
    // The certificates are made before the process starts because the script is handed their
    // paths.
    makeCertificates();
    // Option names pass through unchanged and the two file names become paths in the private
    // folder, giving --cert <dir>/server.pem --key <dir>/server.key.
    for (const char* arg : {"--cert", "server.pem", "--key", "server.key"})
      argv.push_back(arg[0] == '-' ? std::string(arg) : dir_.file(arg));
  }
  if (options_.dropFirstUploadAfter >= 0) {
    argv.push_back("--drop-after");
    argv.push_back(std::to_string(options_.dropFirstUploadAfter));
  }
  // The process output goes to files named after "server" in the folder; the failure message below
  // reads server.err.
  server_.emplace(startInBackground(argv, {}, dir_.file("server")));

  // The server writes its port once it listens; Python may start slowly on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream portFile(dir_.file("port"));
    unsigned port = 0;
    // An empty or half-written file fails the read, and a value outside 1 to 65535 is ignored;
    // either way the loop tries again. Example: a file holding 2121 sets port_ to 2121 and ends
    // the constructor.
    if (portFile >> port && port > 0 && port < 65536) {
      port_ = static_cast<std::uint16_t>(port);
      return;
    }
    // A server that has already exited will never write its port, so the wait stops and its stderr
    // is reported.
    if (server_->tryWait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the FTP test server did not start: " + readTextFile(dir_.file("server.err")));
}

FtpTestServer::~FtpTestServer() {
  // A process that has already been reaped is left alone.
  if (server_ && !server_->reaped()) {
    server_->terminate();
    server_->wait();
  }
}

std::string FtpTestServer::url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string FtpTestServer::log() const { return readTextFile(dir_.file("log")); }

void FtpTestServer::makeCertificates() {
  const std::string openssl = "/usr/bin/openssl";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {openssl, "req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  for (const std::string& arg :
       {"-keyout"s, dir_.file("ca.key"), "-out"s, dir_.file("ca.pem"), "-days"s, "2"s, "-subj"s,
        "/CN=test certificate authority"s, "-addext"s, "basicConstraints=critical,CA:TRUE"s, "-addext"s,
        "keyUsage=critical,keyCertSign,cRLSign"s})
    ca.push_back(arg);
  run(ca);
  std::vector<std::string> request = {openssl, "req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  for (const std::string& arg :
       {"-keyout"s, dir_.file("server.key"), "-out"s, dir_.file("server.csr"), "-subj"s, "/CN=localhost"s})
    request.push_back(arg);
  run(request);
  writeTextFile(dir_.file("server.ext"),
                "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run({openssl, "x509", "-req", "-in", dir_.file("server.csr"), "-CA", dir_.file("ca.pem"), "-CAkey",
       dir_.file("ca.key"), "-CAcreateserial", "-out", dir_.file("server.pem"), "-days", "2", "-extfile",
       dir_.file("server.ext")});
}
