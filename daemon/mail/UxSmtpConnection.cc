/*
 * Carries SMTP over a non-blocking socket that every call waits on through poll. connect resolves
 * the host and tries each address; startTls wraps the open socket in an OpenSSL session. After
 * that, fill and write use SSL_read and SSL_write whenever ssl_ is set. Each public call sets one
 * deadline from timeout_, and every wait inside it goes through waitFor, so the time-out bounds
 * the whole operation. Incoming bytes collect in buffer_, and readReply cuts whole lines from it,
 * leaving any surplus for the next reply.
 */
#include "UxSmtpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Longest reply line accepted; RFC 5321 allows 512 octets, servers sometimes send more.
constexpr std::size_t kMaxLineLength = 4096;
// Caps the number of lines in one multi-line reply so an endless "NNN-" stream ends with an error.
constexpr std::size_t kMaxReplyLines = 256;

// Takes the earliest queued OpenSSL error and clears the rest, so a later failure is not reported
// with a stale one. It returns "TLS failure" when the queue is empty.
std::string openSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Selects IP-address verification instead of host-name checking and SNI. The buffer is sized for
// IPv6, which also fits IPv4.
bool isIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Clamps at zero, so a deadline already past makes poll return at once; a negative value would
// wait forever.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool isDigits3(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

UxSmtpConnection::UxSmtpConnection(std::chrono::milliseconds timeout) : timeout_(timeout) {}

UxSmtpConnection::~UxSmtpConnection() { close(); }

// Frees the session before its context and empties buffer_, so bytes from one connection never
// become a reply on the next. Repeated calls are harmless because each handle is reset.
void UxSmtpConnection::close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (context_) {
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// One deadline covers all addresses, so a slow first address eats into the time left for later
// ones. A non-blocking connect that reports EINPROGRESS is finished by waiting for POLLOUT and
// then reading SO_ERROR. On Unreachable, `why` holds the reason the last address failed; on
// success it may still hold an earlier address's reason.
UxSmtpConnection::ConnectResult UxSmtpConnection::connect(const std::string& host, int port, std::string& why) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    why = gai_strerror(error);
    return ConnectResult::Unresolved;
  }
  const auto deadline = Clock::now() + timeout_;
  for (addrinfo* address = found; address; address = address->ai_next) {
    // SOCK_NONBLOCK lets every wait be bounded by poll, and SOCK_CLOEXEC keeps the socket out of
    // child processes.
    fd_ = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd_ < 0) {
      why = std::strerror(errno);
      continue;
    }
    if (::connect(fd_, address->ai_addr, address->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS && waitFor(POLLOUT, deadline, why) == Status::Ok) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) break;
      why = std::strerror(error);
    } else if (errno != EINPROGRESS) {
      why = std::strerror(errno);
    }
    ::close(fd_);
    fd_ = -1;
  }
  freeaddrinfo(found);
  return fd_ >= 0 ? ConnectResult::Connected : ConnectResult::Unreachable;
}

UxSmtpConnection::Status UxSmtpConnection::startTls(const std::string& host, const std::string& caFile,
                                                    std::string& why) {
  if (fd_ < 0 || ssl_) {
    why = fd_ < 0 ? "not connected" : "TLS is already on";
    return Status::Failed;
  }
  // Anything the server sent before the handshake could be an injected reply; it is dropped.
  buffer_.clear();
  // Clears the error queue so openSslError reports only what this handshake queues.
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_) {
    why = openSslError();
    return Status::Failed;
  }
  // Sets TLS 1.2 as the floor. SSL_VERIFY_PEER makes the handshake itself fail when the chain does
  // not verify.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  // A missing system trust store is not fatal, and its queued error is dropped. A given CA file
  // adds to the store, and failing to read it is fatal.
  if (SSL_CTX_set_default_verify_paths(context_) != 1) ERR_clear_error();
  if (!caFile.empty() && SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1) {
    why = "cannot read the CA file " + caFile + ": " + openSslError();
    return Status::Failed;
  }
  ssl_ = SSL_new(context_);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    why = openSslError();
    return Status::Failed;
  }
  X509_VERIFY_PARAM* verify = SSL_get0_param(ssl_);
  const bool ipLiteral = isIpLiteral(host);
  const bool named = ipLiteral ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str()) == 1
                               : SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
  if (!named) {
    why = "cannot check the server's name " + host + ": " + openSslError();
    return Status::Failed;
  }
  const auto deadline = Clock::now() + timeout_;
  // SSL_connect on a non-blocking socket returns WANT_READ or WANT_WRITE until it has the data it
  // needs. Each time, the loop polls for that direction under the one deadline and retries.
  for (;;) {
    const int done = SSL_connect(ssl_);
    if (done == 1) break;
    const int error = SSL_get_error(ssl_, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const Status ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why);
      if (ready != Status::Ok) return ready;
      continue;
    }
    // A failed certificate check is reported by its verify reason; any other failure is reported
    // from the OpenSSL error queue.
    const long verified = SSL_get_verify_result(ssl_);
    why = verified != X509_V_OK ? std::string("certificate check failed: ") + X509_verify_cert_error_string(verified)
                                : openSslError();
    return Status::Failed;
  }
  return Status::Ok;
}

// EINTR repeats the poll with the time still left. A poll result counting POLLERR or POLLHUP
// returns Ok, and the following read or write reports the actual failure.
UxSmtpConnection::Status UxSmtpConnection::waitFor(short events, Clock::time_point deadline, std::string& why) {
  pollfd watched{fd_, events, 0};
  for (;;) {
    const int ready = poll(&watched, 1, millisecondsUntil(deadline));
    if (ready > 0) return Status::Ok;
    if (ready == 0) {
      why = "time-out";
      return Status::Timeout;
    }
    if (errno != EINTR) {
      why = std::strerror(errno);
      return Status::Failed;
    }
  }
}

// Returns after the first chunk of up to 1024 bytes; readReply calls it again until a newline
// arrives. SSL_read may want to write during the handshake-like exchanges TLS can start, which is
// why WANT_WRITE polls for POLLOUT.
UxSmtpConnection::Status UxSmtpConnection::fill(Clock::time_point deadline, std::string& why) {
  char chunk[1024];
  for (;;) {
    if (ssl_) {
      const int got = SSL_read(ssl_, chunk, sizeof chunk);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return Status::Ok;
      }
      const int error = SSL_get_error(ssl_, got);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        const Status ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why);
        if (ready != Status::Ok) return ready;
        continue;
      }
      why = error == SSL_ERROR_ZERO_RETURN ? "the server closed the connection" : openSslError();
      return Status::Failed;
    }
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return Status::Ok;
    }
    if (got == 0) {
      why = "the server closed the connection";
      return Status::Failed;
    }
    // EAGAIN means the non-blocking socket has nothing yet, so the loop polls and reads again.
    if (errno == EAGAIN || errno == EINTR) {
      const Status ready = waitFor(POLLIN, deadline, why);
      if (ready != Status::Ok) return ready;
      continue;
    }
    why = std::strerror(errno);
    return Status::Failed;
  }
}

// Example: "250-a\r\n250 b\r\n" gives lines "250-a" and "250 b", text "250-a\r\n250 b", code 250
// and rejected false. Every early return keeps the defaults: status Failed, code 0 and rejected
// true.
UxSmtpConnection::Reply UxSmtpConnection::readReply() {
  Reply reply;
  if (fd_ < 0) {
    reply.error = "not connected";
    return reply;
  }
  const auto deadline = Clock::now() + timeout_;
  bool anyRejection = false;
  for (;;) {
    std::size_t end = buffer_.find('\n');
    while (end == std::string::npos) {
      // The length check runs only while no newline is buffered, so more than 4096 bytes without
      // one fails the reply.
      if (buffer_.size() > kMaxLineLength) {
        reply.error = "reply line too long";
        return reply;
      }
      const Status got = fill(deadline, reply.error);
      if (got != Status::Ok) {
        reply.status = got;
        return reply;
      }
      end = buffer_.find('\n');
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    // Strips the CR, which means a bare LF line ending is accepted too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of exactly three digits counts as a final line; otherwise the fourth character must
    // be a space or a hyphen.
    if (!isDigits3(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      reply.error = "malformed reply line: " + line;
      return reply;
    }
    // Example: "450-busy" then "250 ok" yields code 250 but rejected true, because any 4xx or 5xx
    // line sets the flag.
    if (line[0] == '4' || line[0] == '5') anyRejection = true;
    reply.lines.push_back(line);
    if (!reply.text.empty()) reply.text += "\r\n";
    reply.text += line;
    if (line.size() == 3 || line[3] == ' ') {
      reply.code = std::stoi(line.substr(0, 3));
      reply.status = Status::Ok;
      reply.rejected = anyRejection;
      return reply;
    }
    if (reply.lines.size() >= kMaxReplyLines) {
      reply.error = "reply too long";
      return reply;
    }
  }
}

// All bytes share one deadline. TLS writes go in pieces of at most 16384 bytes, so the int cast
// holds. MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
UxSmtpConnection::Status UxSmtpConnection::write(std::string_view bytes, std::string& why) {
  if (fd_ < 0) {
    why = "not connected";
    return Status::Failed;
  }
  const auto deadline = Clock::now() + timeout_;
  while (!bytes.empty()) {
    if (ssl_) {
      const int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)));
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      const int error = SSL_get_error(ssl_, sent);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        const Status ready = waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why);
        if (ready != Status::Ok) return ready;
        continue;
      }
      why = openSslError();
      return Status::Failed;
    }
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      const Status ready = waitFor(POLLOUT, deadline, why);
      if (ready != Status::Ok) return ready;
      continue;
    }
    why = sent == 0 ? "nothing was written" : std::strerror(errno);
    return Status::Failed;
  }
  return Status::Ok;
}
