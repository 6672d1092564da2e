// The FTP test server the remote back-end's tests run against, checked with the curl program:
// both listing modes, explicit TLS with its own certificate authority, and a dropped upload.

#include <gtest/gtest.h>

#include "FtpTestServer.h"
#include "TestSupport.h"

namespace {

// Runs curl with a 60-second cap and the server's netrc file, so the login comes from that file
// rather than from the arguments. The caller's arguments, URL included, come after these fixed
// options.
CommandResult curl(const FtpTestServer& server, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "--silent",        "--show-error", "--max-time", "60",
                                   "--netrc-file",  server.netrcFile()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

// Two servers get the same three-byte file, "abc", whose name holds a space: one server has MLSD
// switched off and the other keeps the defaults. Both the size and the name can then be checked in
// each listing mode.
TEST(FtpTestServer, ListsInTheModeAskedAndLogsEveryCommand) {
  FtpTestServer listOnly(FtpTestServer::Options{.mlsd = false});
  FtpTestServer machine;
  for (FtpTestServer* server : {&listOnly, &machine}) writeTextFile(server->root() + "/a b", "abc");

  const CommandResult list = curl(listOnly, {listOnly.url("/")});
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  // " 3 " is the three-byte size as a column of the plain LIST output; " a b\n" shows the name
  // with its space, ending the line.
  EXPECT_NE(list.out.find(" 3 "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" a b\n"), std::string::npos) << list.out;
  // The list-only server must refuse MLSD. Its log still records that command, and the login
  // password never appears in the log.
  EXPECT_NE(curl(listOnly, {"--request", "MLSD", listOnly.url("/")}).exitStatus, 0);
  EXPECT_NE(listOnly.log().find("MLSD"), std::string::npos);
  EXPECT_EQ(listOnly.log().find(listOnly.password()), std::string::npos);

  const CommandResult mlsd = curl(machine, {"--request", "MLSD", machine.url("/")});
  ASSERT_EQ(mlsd.exitStatus, 0) << mlsd.err;
  // The machine listing states the size and type as facts separated by ";", then "; " before the
  // name, so both searches match only that form.
  EXPECT_NE(mlsd.out.find("size=3;type=file;"), std::string::npos) << mlsd.out;
  EXPECT_NE(mlsd.out.find("; a b\n"), std::string::npos) << mlsd.out;
}

TEST(FtpTestServer, TlsIsRequiredAndTrustedOnlyWithTheTestAuthority) {
  FtpTestServer server(FtpTestServer::Options{.explicitTls = true});
  writeTextFile(server.root() + "/x", "secret");
  // Under explicit TLS, a plain request fails. A TLS request also fails while curl does not know
  // the authority; only --cacert with the server's CA file lets the download through.
  EXPECT_NE(curl(server, {server.url("/x")}).exitStatus, 0) << "plain FTP must be refused";
  EXPECT_NE(curl(server, {"--ssl-reqd", server.url("/x")}).exitStatus, 0) << "an unknown authority must be refused";
  const CommandResult trusted = curl(server, {"--ssl-reqd", "--cacert", server.caFile(), server.url("/x")});
  ASSERT_EQ(trusted.exitStatus, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "secret");
}

TEST(FtpTestServer, TheFirstUploadIsDroppedAndTheNextOneArrives) {
  FtpTestServer server(FtpTestServer::Options{.dropFirstUploadAfter = 1000});
  TestTempDir local;
  // The file is 4 * 1024 * 1024 = 4194304 bytes. It is uploaded twice to the same path: the first
  // attempt must fail, and the second must leave every byte in the server's root.
  writeTextFile(local.file("big"), std::string(4 * 1024 * 1024, 'x'));
  EXPECT_NE(curl(server, {"--upload-file", local.file("big"), server.url("/big")}).exitStatus, 0);
  const CommandResult again = curl(server, {"--upload-file", local.file("big"), server.url("/big")});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(readTextFile(server.root() + "/big").size(), 4u * 1024 * 1024);
}

}  // namespace
