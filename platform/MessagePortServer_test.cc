/*
 * Tests run a MessagePortServer in a forked child process and talk to it through MessagePortClient
 * or raw sockets. They check ordered service, sender credentials, per-message rules, the
 * unknown-number hook, handler failures, broken frames, stalled partial frames, name takeover and
 * client-side errors. startServer returns only after the child reports "ready", so the socket
 * exists before any client connects, and the child's log lines come back as reports that
 * logMentions scans. Several tests expect to run as root: they check for uid 0, chown a folder and
 * drop a child to uid 65534.
 */
#include "MessagePortServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ForkedChild.h"
#include "MessagePortClient.h"
#include "MessagePortError.h"
#include "TestSupport.h"
#include "UnixSocketAddress.h"

using namespace std::chrono_literals;

namespace {

// The port name holds a space and double quotes, so every test binds and connects through a name
// with characters beyond letters and digits.
constexpr const char* kPortName = "Test \"Port\"";
// The uid and gid a child drops to as an unprivileged peer; the same number appears in the
// expected reports and log text.
constexpr uid_t kNobody = 65534;
// The payload limit startServer sets, so the oversized case needs only kSmallLimit + 1 in its
// header's length word.
constexpr std::size_t kSmallLimit = 1024;

// Message numbers 1 to 6; any other number, such as 4106, has no handler and goes to the unknown
// hook.
enum Message : std::int32_t { kEcho = 1, kAppend, kList, kRootOnly, kThrows, kSlow };

// The messages every test server answers, registered in the server's process.
void serveTestMessages(MessagePortServer& server) {
  server.setHandler(kEcho, PeerRule::anyone(), [](const MessageRequest& request) -> std::optional<PlistValue> {
    PlistDict reply{{"pid", request.sender.pid}, {"uid", request.sender.uid}, {"gid", request.sender.gid}};
    if (request.payload) reply["payload"] = *request.payload;
    return PlistValue(reply);
  });
  // Shared by the kAppend and kList handlers inside the server process, so kList reports
  // everything kAppend gathered, in the order it was served.
  auto appended = std::make_shared<PlistArray>();
  server.setHandler(kAppend, PeerRule::anyone(), [appended](const MessageRequest& request) {
    appended->push_back(request.payload.value_or(PlistValue("none")));
    // No reply: the client sends these with wantsReply false and gets nothing back.
    return std::nullopt;
  });
  server.setHandler(kList, PeerRule::anyone(), [appended](const MessageRequest&) { return PlistValue(*appended); });
  server.setHandler(kRootOnly, PeerRule::rootOnly(), [](const MessageRequest&) { return PlistValue("secret"); });
  server.setHandler(kThrows, PeerRule::anyone(), [](const MessageRequest&) -> std::optional<PlistValue> {
    throw std::runtime_error("handler broke");
  });
  server.setHandler(kSlow, PeerRule::anyone(), [](const MessageRequest& request) {
    // Sleeps far longer than the 50 ms timeout of the late-reply test, so the client gives up
    // before this reply arrives.
    std::this_thread::sleep_for(300ms);
    return request.payload;
  });
  // The reply text carries the number, so a test can tell which unknown request was answered.
  server.setUnknownHandler([](const MessageRequest& request) {
    return PlistValue("unknown " + std::to_string(request.messageId));
  });
}

class MessagePortTest : public ::testing::Test {
 protected:
  // The temporary folder must be searchable by uid 65534, or a dropped client could not reach the
  // socket inside it.
  void SetUp() override {
    // Let a client that dropped to another uid reach the socket.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  }

  // A server in a process of its own; its log lines come back as "log ..." reports.
  std::unique_ptr<ForkedChild> startServer(const std::string& folder, std::optional<uid_t> runAs = std::nullopt) {
    // The lambda runs in a child process, so the server has its own pid and credentials and can be
    // killed with SIGKILL without running its destructor.
    auto server = std::make_unique<ForkedChild>([folder, runAs](ForkedChild& self) {
      // Dropping the uid before the port is made leaves the socket file owned by that uid, which
      // the client-refusal test depends on.
      if (runAs) ForkedChild::becomeUser(*runAs, *runAs);
      RunLoop loop;
      // Mode 0666 lets a client of another uid connect, so that only the per-message rules refuse
      // it.
      MessagePortServer port(loop, folder, kPortName, 0666);
      port.setMaxPayload(kSmallLimit);
      port.setLog([&self](const std::string& line) { self.report("log " + line); });
      serveTestMessages(port);
      // Reported only after the constructor has bound the name and the handlers are in place.
      self.report("ready");
      loop.run();
      return 0;
    });
    // Waiting for "ready" keeps the first client from connecting before the socket file exists.
    EXPECT_EQ(server->nextLine(5s), "ready");
    return server;
  }

  // Reads the server's reports until a log line holds `text`.
  static bool logMentions(ForkedChild& server, const std::string& text) {
    // Each line read is used up, so a later call cannot see it; the loop ends at the first match
    // or after 5 seconds without a line.
    while (auto line = server.nextLine(5s))
      if (line->rfind("log ", 0) == 0 && line->find(text) != std::string::npos) return true;
    return false;
  }

  std::string socketPath() const { return dir.path() + "/" + kPortName; }

  TestTempDir dir;
};

// Bypasses MessagePortClient so a test can send arbitrary bytes; returns -1 when the connection
// fails.
int rawConnect(const std::string& folder) {
  UnixSocketAddress address(folder, kPortName);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, address.get(), address.size()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes the four 32-bit header words with the most significant byte first, 16 bytes in all; a
// length of 1025 becomes 00 00 04 01.
std::string header(std::uint32_t magic, std::int32_t id, std::uint32_t flags, std::uint32_t length) {
  std::string out;
  for (std::uint32_t word : {magic, static_cast<std::uint32_t>(id), flags, length})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((word >> shift) & 0xff));
  return out;
}

// True when the peer closes the connection within a few seconds.
bool closedByPeer(int fd) {
  // Waits up to 5000 ms; a timeout counts as not closed, and so does a byte that arrives, while
  // end of stream (0) or an error counts as closed.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

}  // namespace

// The client runs in this test process, so the echoed pid must be getpid() and the echoed gid
// getegid().
TEST_F(MessagePortTest, RequestsAreServedInOrderWithTheSendersCredentials) {
  auto server = startServer(dir.path());
  MessagePortClient client(dir.path(), kPortName);

  auto echo = client.sendRequest(kEcho, PlistValue(PlistDict{{"n", -7}, {"s", "héllo"}}), true, 5s);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->get("pid", 0).integer(), getpid());
  // Expects uid 0, so the test process must run as root.
  EXPECT_EQ(echo->get("uid", -1).integer(), 0);
  EXPECT_EQ(echo->get("gid", -1).integer(), static_cast<std::int64_t>(getegid()));
  EXPECT_EQ(echo->get("payload", 0), PlistValue(PlistDict{{"n", -7}, {"s", "héllo"}}));

  auto bare = client.sendRequest(kEcho, std::nullopt, true, 5s);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->find("payload"), nullptr);

  // Requests without replies are still served one by one in the order sent.
  PlistArray expected;
  // 200 requests with no reply, then one kList request: the list equals 0..199 only if every
  // request was served, in the order sent.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(client.sendRequest(kAppend, PlistValue(i), false, 5s), std::nullopt);
  }
  for (int i = 0; i < 200; ++i) expected.emplace_back(i);
  EXPECT_EQ(client.sendRequest(kList, std::nullopt, true, 5s), PlistValue(expected));
}

// The same rootOnly rule answers root and refuses uid 65534, while kEcho under anyone() still
// answers that uid on the same connection.
TEST_F(MessagePortTest, RulesRefuseAnotherUidWhileOthersAnswerIt) {
  auto server = startServer(dir.path());
  MessagePortClient root(dir.path(), kPortName);
  EXPECT_EQ(root.sendRequest(kRootOnly, std::nullopt, true, 5s), PlistValue("secret"));

  ForkedChild nobody([this](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    MessagePortClient client(dir.path(), kPortName);
    auto refused = client.sendRequest(kRootOnly, std::nullopt, true, 5s);
    self.report(refused ? "answered " + refused->stringOr("?") : "empty");
    auto echo = client.sendRequest(kEcho, std::nullopt, true, 5s);
    self.report("uid " + std::to_string(echo ? echo->get("uid", -1).integer() : -1));
    return 0;
  });
  // A refused request gets an empty reply, not an error, so the child reports "empty".
  EXPECT_EQ(nobody.nextLine(10s), "empty");
  EXPECT_EQ(nobody.nextLine(10s), "uid 65534");
  EXPECT_EQ(nobody.wait(), 0);
  // The refusal is logged with the sender's uid taken from the kernel.
  EXPECT_TRUE(logMentions(*server, "uid 65534 refused"));
}

TEST_F(MessagePortTest, UnknownNumbersGoToTheHookAndFailingHandlersAnswerEmpty) {
  auto server = startServer(dir.path());
  MessagePortClient client(dir.path(), kPortName);
  // 4106 has no handler, so the unknown hook answers with its number in the text.
  EXPECT_EQ(client.sendRequest(4106, std::nullopt, true, 5s), PlistValue("unknown 4106"));
  // The throwing handler yields an empty reply and a log line holding the exception text; the
  // later kEcho shows the connection stays usable.
  EXPECT_EQ(client.sendRequest(kThrows, std::nullopt, true, 5s), std::nullopt);
  EXPECT_TRUE(logMentions(*server, "handler broke"));
  EXPECT_EQ(client.sendRequest(kEcho, std::nullopt, true, 5s)->get("uid", -1).integer(), 0);
}

// One bystander connection lives through every case and must still be answered after each broken
// frame closes only its own connection.
TEST_F(MessagePortTest, BrokenFramesCloseOnlyTheirConnection) {
  auto server = startServer(dir.path());
  MessagePortClient bystander(dir.path(), kPortName);
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
    bool closes;  // a sound frame with unreadable data reaches its handler without payload instead
  };
  // Five frames break the format and must close their connection; the last is well formed, with 4
  // bytes that are no property list, and is only logged.
  const Case cases[] = {
      {"wrong magic", header(0x58585858, kEcho, MessageFrame::kWantsReply, 0), "wrong magic", true},
      {"oversized", header(MessageFrame::kMagic, kEcho, MessageFrame::kHasData, kSmallLimit + 1), "exceeds the limit",
       true},
      {"unknown flags", header(MessageFrame::kMagic, kEcho, 0x100, 0), "unknown flags", true},
      {"data flag without data", header(MessageFrame::kMagic, kEcho, MessageFrame::kHasData, 0), "disagrees", true},
      {"reply as request", header(MessageFrame::kMagic, kEcho, MessageFrame::kIsReply, 0), "reply frame", true},
      {"payload not a plist", header(MessageFrame::kMagic, kEcho, MessageFrame::kHasData, 4) + "junk", "unreadable",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh raw connection for each case, since the closing cases end the connection.
    int fd = rawConnect(dir.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    if (c.closes) {
      EXPECT_TRUE(closedByPeer(fd));
    }
    EXPECT_TRUE(logMentions(*server, c.logged));
    close(fd);
    // The echo proves the server survived the broken frame and still serves other connections.
    auto answer = bystander.sendRequest(kEcho, PlistValue("still here"), true, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("payload", 0), PlistValue("still here"));
  }
}

// A client that sent only part of a frame must not hold up a second client, and its frame must
// still be served once the rest arrives.
TEST_F(MessagePortTest, AStalledHalfFrameDelaysNobody) {
  auto server = startServer(dir.path());
  MessageFrame frame;
  frame.messageId = kList;
  frame.flags = MessageFrame::kWantsReply;
  std::string bytes = frame.encode();
  int staller = rawConnect(dir.path());
  ASSERT_GE(staller, 0);
  // 7 bytes is less than a full header, so the server must buffer them and wait for the rest.
  ASSERT_EQ(send(staller, bytes.data(), 7, MSG_NOSIGNAL), 7);

  MessagePortClient other(dir.path(), kPortName);
  EXPECT_EQ(other.sendRequest(kAppend, PlistValue("other"), false, 5s), std::nullopt);
  // The other client is fully served, append then list, while the staller's frame is still
  // incomplete.
  EXPECT_EQ(other.sendRequest(kList, std::nullopt, true, 5s), PlistValue(PlistArray{"other"}));

  // The rest of the stalled frame still makes one whole request.
  ASSERT_EQ(send(staller, bytes.data() + 7, bytes.size() - 7, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size() - 7));
  pollfd p{staller, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char reply[256];
  ssize_t n = recv(staller, reply, sizeof reply, 0);
  // The reply must be longer than a bare header, since it carries the list holding "other".
  ASSERT_GT(n, static_cast<ssize_t>(MessageFrame::kHeaderSize));
  // The first four bytes of the reply must be the literal the test expects at the start of every
  // frame.
  EXPECT_EQ(std::string(reply, 4), "STVQ");
  close(staller);
}

// A second server on a live name fails with NameInUse; once its owner is killed, the socket file
// it left is replaced.
TEST_F(MessagePortTest, ALiveNameCannotBeTakenButAStaleOneIsReclaimed) {
  auto server = startServer(dir.path());
  RunLoop loop;
  try {
    // Built in the test process with the default mode, while the child still serves the name.
    MessagePortServer second(loop, dir.path(), kPortName);
    ADD_FAILURE() << "a second server took a live name";
  } catch (const MessagePortError& e) {
    EXPECT_EQ(e.reason(), MessagePortError::Reason::NameInUse);
  }

  // SIGKILL gives the server no chance to remove its socket file, which the lstat below confirms.
  server->kill(SIGKILL);
  server->wait();
  struct stat st;
  ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);  // left behind by the dead server
  MessagePortServer successor(loop, dir.path(), kPortName);
  successor.setHandler(kEcho, PeerRule::anyone(), [](const MessageRequest&) { return PlistValue("successor"); });
  std::optional<PlistValue> reply;
  // The client runs on another thread because loop.run() blocks this one; it stops the loop after
  // the reply, so run() returns.
  std::thread client([&] {
    MessagePortClient c(dir.path(), kPortName);
    reply = c.sendRequest(kEcho, std::nullopt, true, 5s);
    loop.stop();
  });
  loop.run();
  client.join();
  EXPECT_EQ(reply, PlistValue("successor"));
}

// A regular file at the socket path makes the constructor throw std::system_error, and the file's
// content is left as it was.
TEST_F(MessagePortTest, AFileThatIsNoSocketIsNeverReplaced) {
  writeTextFile(socketPath(), "keep me");
  RunLoop loop;
  EXPECT_THROW(MessagePortServer(loop, dir.path(), kPortName), std::system_error);
  EXPECT_EQ(readTextFile(socketPath()), "keep me");
}

// The server runs as uid 65534 in a folder that uid owns; the test expects the client to throw
// Untrusted instead of talking to it.
TEST_F(MessagePortTest, ClientRefusesAServerOfAnotherUser) {
  std::string folder = dir.file("nobody");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  auto server = startServer(folder, kNobody);
  MessagePortClient client(folder, kPortName);
  try {
    client.sendRequest(kEcho, std::nullopt, true, 5s);
    ADD_FAILURE() << "talked to a server of uid 65534";
  } catch (const MessagePortError& e) {
    EXPECT_EQ(e.reason(), MessagePortError::Reason::Untrusted);
  }
}

// The kSlow reply to "late" arrives after the client timed out; the next request must get its own
// echo of "fresh", not that late reply.
TEST_F(MessagePortTest, AfterATimeoutALateReplyIsNotTakenForTheNextOne) {
  auto server = startServer(dir.path());
  MessagePortClient client(dir.path(), kPortName);
  try {
    client.sendRequest(kSlow, PlistValue("late"), true, 50ms);
    ADD_FAILURE() << "no timeout";
  } catch (const MessagePortError& e) {
    EXPECT_EQ(e.reason(), MessagePortError::Reason::Timeout);
  }
  auto next = client.sendRequest(kEcho, PlistValue("fresh"), true, 5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->get("payload", 0), PlistValue("fresh"));
}

// With no socket file in the folder, the client throws NotFound instead of waiting out the
// timeout.
TEST_F(MessagePortTest, NoServerMeansNotFound) {
  MessagePortClient client(dir.path(), kPortName);
  try {
    client.sendRequest(kEcho, std::nullopt, true, 1s);
    ADD_FAILURE() << "no error without a server";
  } catch (const MessagePortError& e) {
    EXPECT_EQ(e.reason(), MessagePortError::Reason::NotFound);
  }
}
