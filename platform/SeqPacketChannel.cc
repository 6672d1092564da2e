/*
 * Wraps one end of an AF_UNIX SOCK_SEQPACKET pair and carries binary-encoded property lists, each
 * with an optional descriptor in an SCM_RIGHTS control message. send() encodes and checks the size
 * against the same limit that receive() uses as its buffer. receive() takes any attached
 * descriptor before checking for end of stream, truncation or decode failure, and closes that
 * descriptor on each of those paths.
 */
#include "SeqPacketChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "PlistCodec.h"

namespace {

// Reads errno at the moment of the call, so it must be called right after the failing system call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::pair<SeqPacketChannel, SeqPacketChannel> SeqPacketChannel::makePair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) fail("cannot make a socket pair");
  return {SeqPacketChannel(fds[0]), SeqPacketChannel(fds[1])};
}

// The moved-from object holds -1, so its destructor closes nothing.
SeqPacketChannel::SeqPacketChannel(SeqPacketChannel&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SeqPacketChannel& SeqPacketChannel::operator=(SeqPacketChannel&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep the closed
  // number.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SeqPacketChannel::~SeqPacketChannel() { close(); }

void SeqPacketChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SeqPacketChannel::send(const PlistValue& message, int fd) {
  std::string bytes = PlistCodec::encode(message, PlistFormat::Binary);
  // The receiver reads into a buffer of exactly this size, so a longer message would reach it cut
  // short.
  if (bytes.size() > kMaxMessageBytes) throw std::system_error(EMSGSIZE, std::generic_category(), "message too long");
  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // The buffer is aligned for cmsghdr. Only when fd is given does the header point at it;
  // otherwise msg_controllen stays 0 and nothing is attached.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof(int));
  }
  // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE. Calls interrupted
  // by a signal are retried.
  while (::sendmsg(fd_, &header, MSG_NOSIGNAL) < 0)
    if (errno != EINTR) fail("cannot send a message");
}

std::optional<SeqPacketChannel::Received> SeqPacketChannel::receive() {
  std::string bytes(kMaxMessageBytes, '\0');
  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  // MSG_CMSG_CLOEXEC marks a received descriptor close-on-exec as it arrives.
  while ((got = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC)) < 0)
    if (errno != EINTR) fail("cannot receive a message");
  Received received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&received.fd, CMSG_DATA(c), sizeof(int));
  // A read of 0 bytes is taken as the peer having closed; any descriptor that came with it is
  // closed so it is not leaked.
  if (got == 0) {
    if (received.fd >= 0) ::close(received.fd);
    return std::nullopt;
  }
  // MSG_TRUNC means the message outgrew the buffer, and MSG_CTRUNC means the control data did not
  // fit.
  if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (received.fd >= 0) ::close(received.fd);
    throw std::system_error(EMSGSIZE, std::generic_category(), "a message was cut short");
  }
  bytes.resize(static_cast<std::size_t>(got));
  // A decode failure closes the received descriptor before the error propagates.
  try {
    received.message = PlistCodec::decode(bytes);
  } catch (...) {
    if (received.fd >= 0) ::close(received.fd);
    throw;
  }
  return received;
}
