#pragma once
// One connection to a mail server: a TCP socket, optionally secured with TLS from the start or
// upgraded later, read as whole SMTP replies and written in full. TLS always verifies the
// server's chain (the system's trust store plus an optional CA file) and its host name, and sends
// the name for SNI; there is no way to skip the check. Every operation gives up after the time-out.
//
// Owns the socket and the TLS session. Belongs to the thread that made it; every call blocks it.
// Nothing throws.

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class UxSmtpConnection {
 public:
  enum class Status { Ok, Timeout, Failed };

  // A server reply: every "NNN-" line up to the "NNN " one, joined with CR LF.
  struct Reply {
    Status status = Status::Failed;
    int code = 0;        // the code of the last line
    bool rejected = true;  // any line carrying a 4xx or 5xx code, or no reply at all
    std::string text;
    std::string error;  // why the reply could not be read
    std::vector<std::string> lines;
  };

  enum class ConnectResult { Connected, Unresolved, Unreachable };

  explicit UxSmtpConnection(std::chrono::milliseconds timeout);
  ~UxSmtpConnection();
  UxSmtpConnection(const UxSmtpConnection&) = delete;
  UxSmtpConnection& operator=(const UxSmtpConnection&) = delete;

  // Tries every address of `host` in turn; `why` gets the reason on failure.
  ConnectResult connect(const std::string& host, int port, std::string& why);
  // Runs the TLS handshake on the open connection and verifies the server as `host`.
  Status startTls(const std::string& host, const std::string& caFile, std::string& why);
  bool secured() const { return ssl_ != nullptr; }

  Reply readReply();
  // Writes all of `bytes`; `why` gets the reason on failure.
  Status write(std::string_view bytes, std::string& why);
  void close();

 private:
  using Clock = std::chrono::steady_clock;
  // Waits until the socket is ready for `events` or the deadline passes.
  Status waitFor(short events, Clock::time_point deadline, std::string& why);
  // Reads what is available into the buffer; Ok when something came.
  Status fill(Clock::time_point deadline, std::string& why);

  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};
