/*
 * Runs CurlSession against a local FTP server that each test starts, checking pool bounds and
 * connection reuse across threads, handles kept when the limit drops, logins, a refused command,
 * option-like folder names, reply codes, a resent upload and TLS verification. New control
 * connections are counted as "USER " lines in the server's command log, so one more login shows as
 * one more match. Each test builds its own CurlHandlePool, so its limit and its live handles are
 * set by the test alone.
 */
#include "CurlSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "FtpServerUnderTest.h"
#include "TestSupport.h"

namespace {

// Settings for the test server's root with its test account; the 10-second time-outs make a hung
// exchange fail the test instead of stalling it.
CurlServer serverFor(const FtpServerUnderTest& ftp) {
  CurlServer server;
  server.location = Url::parse(ftp.url("/"));
  server.user = FtpServerUnderTest::kUser;
  server.password = FtpServerUnderTest::kPassword;
  server.connectTimeoutSeconds = 10;
  server.stallTimeoutSeconds = 10;
  return server;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character past each match, so overlapping matches count too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Both `data` and `offset` are captured by reference: the caller must keep them alive and rewinds
// the source by setting `offset` back to 0. It returns 0 once `offset` reaches the end, which ends
// the upload.
CurlSession::Source sourceOf(const std::string& data, std::size_t& offset) {
  return [&data, &offset](char* buffer, std::size_t capacity) -> long long {
    std::size_t n = std::min(capacity, data.size() - offset);
    std::copy_n(data.data() + offset, n, buffer);
    offset += n;
    return static_cast<long long>(n);
  };
}

}  // namespace

TEST(CurlSessionTest, ConnectionsNeverExceedThePoolLimitAndAreReused) {
  FtpServerUnderTest ftp;
  std::filesystem::create_directories(ftp.root() + "/d");
  CurlServer server = serverFor(ftp);
  // With limit 1 and then 2, four threads each open three sessions in turn, so twelve sessions
  // contend for the pool.
  for (std::size_t limit : {1u, 2u}) {
    CurlHandlePool pool(limit);
    std::atomic<int> failures{0};
    std::atomic<int> inUse{0}, mostInUse{0};
    std::vector<std::thread> threads;
    // The server and its log live across both rounds, so logins are counted from this baseline.
    const int before = count(ftp.commandLog(), "USER ");
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
          CurlSession session(server, pool);
          // The session is counted only after its constructor returns holding a handle, so the
          // peak measured here is the number of handles lent at once.
          int now = ++inUse;
          int seen = mostInUse.load();
          // Raises the peak to `now` only while `now` is larger; a failed exchange reloads `seen`,
          // so a peak raised by another thread is never lowered.
          while (now > seen && !mostInUse.compare_exchange_weak(seen, now)) {
          }
          if (!session.list("/d", [](const char*, std::size_t) { return true; }).ok()) ++failures;
          --inUse;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(static_cast<std::size_t>(mostInUse.load()), limit);
    // Each login is one new control connection; the rest reused those.
    EXPECT_LE(static_cast<std::size_t>(count(ftp.commandLog(), "USER ") - before), limit) << "limit " << limit;
  }
}

// A run may lower the limit while handles are lent out: those keep their connections until given back.
TEST(CurlSessionTest, LoweringTheLimitNeverClosesAHandleInUse) {
  FtpServerUnderTest ftp;
  std::filesystem::create_directories(ftp.root() + "/d");
  CurlServer server = serverFor(ftp);
  // The `std::optional` wrappers below let each session be destroyed at a chosen point, which
  // gives its handle back to the pool.
  CurlHandlePool pool(2);
  const auto any = [](const char*, std::size_t) { return true; };
  std::optional<CurlSession> first(std::in_place, server, pool), second(std::in_place, server, pool);
  ASSERT_TRUE(first->list("/d", any).ok());
  ASSERT_TRUE(second->list("/d", any).ok());
  const int logins = count(ftp.commandLog(), "USER ");
  // Both handles are lent when the limit drops to 1, so the pool still holds 2 live ones.
  pool.setLimit(1);
  EXPECT_EQ(pool.liveHandles(), 2u);
  EXPECT_TRUE(first->list("/d", any).ok());
  EXPECT_TRUE(second->list("/d", any).ok());
  EXPECT_EQ(count(ftp.commandLog(), "USER "), logins) << "a lent handle lost its connection";
  // Giving back `second` leaves one live handle, matching the new limit.
  second.reset();
  EXPECT_EQ(pool.liveHandles(), 1u);
  // The last handle given back stays live, since one handle is within the limit.
  first.reset();
  EXPECT_EQ(pool.liveHandles(), 1u);
}

TEST(CurlSessionTest, PasswordWithSeparatorsLogsInAndAWrongOneIsRefused) {
  FtpServerUnderTest ftp;
  CurlServer server = serverFor(ftp);
  CurlHandlePool pool(1);
  // Each session here is a temporary that gives its handle back at the end of its statement; with
  // a limit of 1, a session kept alive would make the next constructor wait for ever.
  EXPECT_TRUE(CurlSession(server, pool).commands({"NOOP"}).ok());
  server.password = "wrong";
  CurlSession::Result refused = CurlSession(server, pool).commands({"NOOP"});
  EXPECT_EQ(refused.code, CURLE_LOGIN_DENIED);
  EXPECT_EQ(ftp.commandLog().find(FtpServerUnderTest::kPassword), std::string::npos);
}

// A refusal ends the sequence but not the connection: the next exchange needs no new login.
TEST(CurlSessionTest, RefusedCommandKeepsTheServersReplyAndTheConnection) {
  FtpServerUnderTest ftp;
  CurlHandlePool pool(1);
  CurlSession session(serverFor(ftp), pool);
  // The missing file makes DELE fail with 550, so MKD is never sent; the next line checks that.
  CurlSession::Result result = session.commands({"DELE /missing", "MKD /never"});
  EXPECT_EQ(result.code, CURLE_QUOTE_ERROR);
  EXPECT_EQ(result.lastLineCode(), 550) << result.reply;
  EXPECT_FALSE(std::filesystem::exists(ftp.root() + "/never"));
  // Asked on the same connection, after the refusal.
  EXPECT_EQ(session.entryPath(), "/");
  EXPECT_TRUE(session.commands({"MKD /made"}).ok());
  EXPECT_TRUE(std::filesystem::is_directory(ftp.root() + "/made"));
  // The refused sequence, the entry path and the later MKD all shared the single login.
  EXPECT_EQ(count(ftp.commandLog(), "USER "), 1) << ftp.commandLog();
}

// Listing commands take the folder's path whole: one named like an option lists that folder.
TEST(CurlSessionTest, FolderNamedLikeAnOptionIsListedItself) {
  FtpServerUnderTest ftp;
  std::filesystem::create_directories(ftp.root() + "/-l");
  writeTextFile(ftp.root() + "/-l/inside", "x");
  writeTextFile(ftp.root() + "/outside", "x");
  CurlHandlePool pool(1);
  CurlSession session(serverFor(ftp), pool);
  // Lists with LIST (no request) and then MLSD on the same session.
  for (const char* request : {static_cast<const char*>(nullptr), "MLSD"}) {
    std::string listed;
    CurlSession::Result result = session.list("/-l", [&](const char* data, std::size_t length) {
      listed.append(data, length);
      return true;
    }, request);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_NE(listed.find("inside"), std::string::npos) << listed;
    // Had "-l" been read as an option, the root would have been listed and "outside" would appear.
    EXPECT_EQ(listed.find("outside"), std::string::npos) << listed;
  }
}

TEST(CurlSessionTest, LastLineCodeReadsTheFinalReplyLine) {
  const std::pair<std::string, int> cases[] = {
      {"150 Opening\r\n226 Done\r\n", 226}, {"213 5", 213}, {"", 0}, {"22", 0}};
  for (const auto& [reply, code] : cases) EXPECT_EQ((CurlSession::Result{CURLE_OK, reply, ""}.lastLineCode()), code);
}

TEST(CurlSessionTest, DroppedUploadIsSentAgainOnAFreshConnection) {
  FtpServerUnderTest::Options options;
  // The server drops the connection after 64 KiB of a file whose name ends in "big", so a 1 MiB
  // upload is cut once.
  options.dropAfterBytes = 64 * 1024;
  options.dropFileSuffix = "big";
  FtpServerUnderTest ftp(options);
  CurlHandlePool pool(1);
  CurlSession session(serverFor(ftp), pool);
  std::string data(1 << 20, '\0');
  // A position-dependent pattern: bytes that are lost, repeated or misplaced by the retry change
  // the stored file.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  std::size_t offset = 0;
  int rewinds = 0;
  CurlSession::Result result = session.upload("/big", sourceOf(data, offset), data.size(), [&] {
    ++rewinds;
    // Restarts the source at its first byte for the second run.
    offset = 0;
    return true;
  });
  ASSERT_TRUE(result.ok()) << result.error;
  // Exactly one rewind: one drop, then a complete second run.
  EXPECT_EQ(rewinds, 1);
  EXPECT_NE(ftp.commandLog().find("DROPPED big"), std::string::npos) << ftp.commandLog();
  EXPECT_EQ(readTextFile(ftp.root() + "/big"), data);
  // The size is read over the connection that was opened again after the drop.
  EXPECT_EQ(session.remoteSize("/big"), static_cast<long long>(data.size()));
}

TEST(CurlSessionTest, TlsPeersAreVerifiedAgainstTheExtraAuthority) {
  FtpServerUnderTest::Options explicitTls;
  explicitTls.explicitTls = true;
  FtpServerUnderTest::Options implicitTls;
  implicitTls.vsftpdImplicitTls = true;
  // Covers a server taking TLS on request and one speaking TLS from the first byte.
  for (const auto& options : {explicitTls, implicitTls}) {
    FtpServerUnderTest ftp(options);
    CurlServer server = serverFor(ftp);
    server.explicitTls = options.explicitTls;
    // The implicit-TLS server is logged into anonymously with an empty password.
    if (options.vsftpdImplicitTls) server.user = "anonymous", server.password.clear();
    CurlHandlePool pool(1);
    CurlSession::Result unknown = CurlSession(server, pool).commands({"NOOP"});
    // Without the server's CA file, its certificate is not trusted and the exchange fails
    // verification.
    EXPECT_EQ(unknown.code, CURLE_PEER_FAILED_VERIFICATION) << ftp.url() << ": " << unknown.error;
    // The same settings plus the server's CA file are then expected to succeed.
    server.extraCaFile = ftp.caFile();
    CurlSession::Result trusted = CurlSession(server, pool).commands({"NOOP"});
    EXPECT_TRUE(trusted.ok()) << ftp.url() << ": " << trusted.error;
  }
}

TEST(CurlSessionTest, PlainFtpIsRefusedWhereTlsIsRequired) {
  FtpServerUnderTest::Options options;
  options.explicitTls = true;
  FtpServerUnderTest ftp(options);
  CurlHandlePool pool(1);
  // `serverFor` leaves `explicitTls` at CurlServer's default; against this server, which requires
  // TLS, the exchange must not succeed.
  EXPECT_FALSE(CurlSession(serverFor(ftp), pool).commands({"NOOP"}).ok());
}
