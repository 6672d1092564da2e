// "stovane versions" and "stovane restore" against the real daemon, the restore server it starts
// and backups made by real runs: the dates of versioned and plain backups, browsing a version,
// restoring single items and whole versions with their exact metadata, the overwrite rules, the
// backup left untouched, images read through their read-only attachment, and who may use whose
// server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "MessageFrame.h"
#include "MessagePortClient.h"
#include "QarvDaemonMessage.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvRestoreMessage.h"
#include "QarvScript.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Used as the uid and gid of nobody in chown, setpriv, becomeUser and the expected server folder
// "restore-65534".
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 65533;  // a uid without an account, neither root nor nobody

// Every item under `folder` (links not followed) with what a restore must never change in a
// backup: inode, link count, modification time, size and content.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  // Keys are paths relative to `folder`, so snapshots of the same folder compare equal. Each value
  // reads like "12 1 1700000000.123456789 5 notes": inode, links, mtime, size and, for regular
  // files, content.
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    std::ostringstream line;
    line << st.st_ino << " " << st.st_nlink << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " "
         << st.st_size;
    if (S_ISREG(st.st_mode)) line << " " << readTextFile(entry.path());
    items[fs::relative(entry.path(), folder)] = line.str();
  }
  return items;
}

std::set<ino_t> inodesIn(const std::string& folder) {
  // Lets a test show that a restored file's inode is none of the backup's, so the restored file is
  // a copy and not a hard link into the backup.
  std::set<ino_t> inodes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) == 0) inodes.insert(st.st_ino);
  }
  return inodes;
}

// The folders of `parent` whose names begin with `prefix`.
std::vector<std::string> foldersStartingWith(const std::string& parent, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(parent))
    if (entry.is_directory() && entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

// Counts newline characters, so a last line without a newline is not counted.
std::size_t countLines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Signal 0 only probes the process. ESRCH means it no longer exists, while any other failure is
// taken as still present. Checks every 20 ms until the deadline.
bool processGone(pid_t pid, milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// Returns the "Uid:" line of /proc/PID/status: the real, effective, saved and file-system uids,
// tab-separated. Returns an empty string if the process or line is not found.
std::string procStatusUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Uid:")) return line;
  return {};
}

// What a server said to one "is root" request sent over a plain connection, without the client
// library's own check of the server: whether a value came back, and the serving process.
struct ServerAnswer {
  // The peer's pid from SO_PEERCRED; it stays -1 when the connection fails.
  pid_t pid = -1;
  bool answered = false;
};

// Connects on its own Unix stream socket and reads the peer's credentials to learn the serving
// pid. It then sends one encoded IsRoot frame that asks for a reply, waits up to 5 seconds, and
// reads exactly one header.
ServerAnswer askRaw(const std::string& socketPath) {
  ServerAnswer answer;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zero-initialized and strncpy copies one byte less than the field, so the path
  // stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
    // The pid is recorded as soon as the peer is known, even if no reply ever comes.
    answer.pid = peer.pid;
    MessageFrame request;
    request.messageId = kQarvRestoreIsRoot;
    request.flags = MessageFrame::kWantsReply;
    // "answered" is true when any of the four length bytes is nonzero; a reply with an empty
    // payload (all four zero) counts as no answer.
    const std::string bytes = request.encode();
    char header[MessageFrame::kHeaderSize];
    pollfd readable{fd, POLLIN, 0};
    // The reply's header: flags at bytes 8..11, the payload's length at 12..15.
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        poll(&readable, 1, 5000) == 1 && recv(fd, header, sizeof header, MSG_WAITALL) == sizeof header)
      answer.answered = header[15] != 0 || header[14] != 0 || header[13] != 0 || header[12] != 0;
  }
  // Reached on every path, including a failed connect.
  close(fd);
  return answer;
}

// The system daemon as root over a private install; each test has its own folders.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips unless root. The work folder is opened so that other users' processes can reach it.
    // The daemon's variables are copied so every stovane call talks to this daemon.
    if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
    chmod(work_.path().c_str(), 0755);
    daemon_.emplace("system");
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    for (const auto& [name, value] : daemon_->environmentVariables()) env_[name] = value;
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << readTextFile(daemon_->logFile());
  }

  // "stovane ARGS" in `folder` (default: the work folder), as `uid` (default: root).
  CommandResult stovane(const std::vector<std::string>& args, const std::string& folder = {}, uid_t uid = 0,
                        const std::string& input = {}) {
    // For a nonzero uid, setpriv sets the real and effective uid and gid and clears the
    // supplementary groups. env -C sets the working directory, where a restore without "--to"
    // makes its folder.
    std::vector<std::string> argv;
    if (uid != 0)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
              "--clear-groups"};
    argv.insert(argv.end(), {"/usr/bin/env", "-C", folder.empty() ? work_.path() : folder, builtProgram("stovane")});
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env_, input);
  }

  // A backup script of work/NAME/src into work/NAME/dst, keeping `versions` versions (0: none).
  std::string makeScript(const std::string& name, int versions) {
    const std::string folder = work_.file(name);
    fs::create_directories(folder + "/src");
    fs::create_directories(folder + "/dst");
    // Opened to 0755 so the folder can be traversed by the daemon's helpers and by nobody once
    // ownership changes.
    chmod(folder.c_str(), 0755);
    const std::string file = folder + "/" + name + ".stovane";
    std::vector<std::string> args = {"new", "backup", name, "--source", folder + "/src", "--dest", folder + "/dst",
                                     "-o", file};
    // With 0 the option is left out, which makes a plain backup with one date.
    if (versions > 0) args.insert(args.end(), {"--versions", std::to_string(versions)});
    const CommandResult made = stovane(args);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return file;
  }

  void runBackup(const std::string& script) {
    // ASSERT here returns only from this helper, so callers check HasFatalFailure themselves.
    const CommandResult run = stovane({"run", script});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    // Version folders are told apart by their dates; a second between runs keeps them apart.
    std::this_thread::sleep_for(milliseconds(1100));
  }

  // Asks the daemon for the caller's restore server, as message 4122; the socket's path.
  std::string serverSocket() {
    MessagePortClient client(daemon_->runtimeFolder(), kQarvDaemonPortName);
    auto reply = client.sendRequest(kQarvMsgLaunchRestoreServer, std::nullopt, true, milliseconds(5000));
    const PlistValue* socket = reply ? reply->find("socket") : nullptr;
    // Empty when there is no reply, no "socket" key, or a value that is not a string.
    return socket && socket->isString() ? socket->string() : std::string();
  }

  TestTempDir work_;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
};

// Three versions of a folder whose report changes between runs.
class VersionedRestoreTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // Stops early when the base skipped or failed, because the daemon may then be missing.
    if (IsSkipped() || HasFatalFailure()) return;
    script_ = makeScript("Docs", 5);
    src_ = work_.file("Docs/src");
    fs::create_directories(src_ + "/docs/old");
    writeTextFile(src_ + "/docs/notes.md", "notes");
    writeTextFile(src_ + "/docs/old/rep-2025.txt", "last year");
    writeTextFile(src_ + "/.profile", "hidden");
    // Three runs, each with a different report. notes.md, old/rep-2025.txt and the hidden .profile
    // stay the same throughout.
    for (const char* text : {"report one", "report two", "report three"}) {
      writeTextFile(src_ + "/docs/report.txt", text);
      runBackup(script_);
      if (HasFatalFailure()) return;
    }
  }

  std::string script_;
  std::string src_;
};

TEST_F(VersionedRestoreTest, ListsThreeDatesAndRestoresTheSecondReportIntoANewFolderLeavingTheBackupAlone) {
  const CommandResult versions = stovane({"versions", script_});
  ASSERT_EQ(versions.exitStatus, 0) << versions.err;
  // One line per date, each carrying its number between two spaces.
  EXPECT_EQ(countLines(versions.out), 3u) << versions.out;
  for (const char* number : {"  1  ", "  2  ", "  3  "}) EXPECT_NE(versions.out.find(number), std::string::npos);

  const std::string destination = work_.file("Docs/dst");
  // The snapshot and the inode set are taken before the restore, so any write into the backup or
  // any hard link to it would show.
  const std::map<std::string, std::string> before = snapshot(destination);
  const std::set<ino_t> backupInodes = inodesIn(destination);
  const std::string here = work_.file("here");
  fs::create_directories(here);

  // Version 2 holds "report two". Without "--to", the restore makes a new "Docs restored …" folder
  // in the working folder.
  const CommandResult restored = stovane({"restore", script_, "src/docs/report.txt", "--from", "2"}, here);
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  const std::vector<std::string> made = foldersStartingWith(here, "Docs restored ");
  ASSERT_EQ(made.size(), 1u);
  const std::string file = made.front() + "/report.txt";
  EXPECT_EQ(readTextFile(file), "report two");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // A link count of 1 and an inode outside the backup's set show that the file is a new copy.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_FALSE(backupInodes.contains(st.st_ino));
  EXPECT_EQ(snapshot(destination), before);

  // A second restore of the same version never reuses the first one's folder.
  ASSERT_EQ(stovane({"restore", script_, "src/docs/report.txt", "--from", "2"}, here).exitStatus, 0);
  // The second restore makes a second folder, so two must exist.
  EXPECT_EQ(foldersStartingWith(here, "Docs restored ").size(), 2u);
}

TEST_F(VersionedRestoreTest, BrowsesAFolderSearchesAndShowsDotFilesOnlyWhenAsked) {
  const CommandResult docs = stovane({"versions", script_, "--at", "3", "src/docs"});
  ASSERT_EQ(docs.exitStatus, 0) << docs.err;
  EXPECT_NE(docs.out.find("report.txt"), std::string::npos) << docs.out;
  EXPECT_NE(docs.out.find("notes.md"), std::string::npos) << docs.out;
  EXPECT_NE(docs.out.find("old/"), std::string::npos) << docs.out;
  EXPECT_NE(docs.out.find("12  "), std::string::npos) << "the size of \"report three\": " << docs.out;

  // "--find rep" matches names holding "rep" in any subfolder, including old/rep-2025.txt, but not
  // notes.md.
  const CommandResult found = stovane({"versions", script_, "--at", "latest", "--find", "rep"});
  ASSERT_EQ(found.exitStatus, 0) << found.err;
  EXPECT_NE(found.out.find("src/docs/report.txt"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("src/docs/old/rep-2025.txt"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("notes.md"), std::string::npos) << found.out;

  const CommandResult plain = stovane({"versions", script_, "--at", "1", "src"});
  const CommandResult all = stovane({"versions", script_, "--at", "1", "src", "--all"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  ASSERT_EQ(all.exitStatus, 0) << all.err;
  // The dot file shows only with "--all".
  EXPECT_EQ(plain.out.find(".profile"), std::string::npos) << plain.out;
  EXPECT_NE(all.out.find(".profile"), std::string::npos) << all.out;

  // Today's date fits all three backups: they are listed and nothing is chosen.
  std::time_t now = std::time(nullptr);
  // Today in local time as YYYY-MM-DD, the form "--at" is given here.
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  const CommandResult ambiguous = stovane({"versions", script_, "--at", today});
  // An ambiguous choice exits with status 2, and its four stderr lines include the three candidate
  // backups. A version number past the last one also exits with status 2.
  EXPECT_EQ(ambiguous.exitStatus, 2) << ambiguous.out << ambiguous.err;
  EXPECT_EQ(std::count(ambiguous.err.begin(), ambiguous.err.end(), '\n'), 4) << ambiguous.err;
  EXPECT_EQ(stovane({"versions", script_, "--at", "4"}).exitStatus, 2);
}

TEST_F(VersionedRestoreTest, ReplacesAnExistingItemOnlyWhenToldAndNeverWritesIntoTheBackup) {
  const std::string target = work_.file("target");
  fs::create_directories(target);
  writeTextFile(target + "/report.txt", "mine");

  // Without "--overwrite", an item already there makes the restore exit 1 and name the kept path
  // on stdout.
  const CommandResult refused = stovane({"restore", script_, "src/docs/report.txt", "--from", "1", "--to", target});
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find(target + "/report.txt"), std::string::npos) << refused.out;
  EXPECT_EQ(readTextFile(target + "/report.txt"), "mine");

  // On a terminal, "n" keeps the file too.
  const std::string command = builtProgram("stovane") + " restore '" + script_ +
                              "' src/docs/report.txt --from 1 --to '" + target + "'";
  // "script -qec" runs stovane under a pseudo-terminal so that it asks before replacing; the piped
  // "n" answers no.
  const CommandResult answeredNo = runCommand({"/usr/bin/script", "-qec", command, "/dev/null"}, env_, "n\n");
  EXPECT_NE(answeredNo.exitStatus, 0) << answeredNo.out << answeredNo.err;
  EXPECT_NE(answeredNo.out.find("Replace them?"), std::string::npos) << answeredNo.out;
  EXPECT_EQ(readTextFile(target + "/report.txt"), "mine");

  const CommandResult replaced =
      stovane({"restore", script_, "src/docs/report.txt", "--from", "1", "--to", target, "--overwrite"});
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.out << replaced.err;
  EXPECT_EQ(readTextFile(target + "/report.txt"), "report one");

  const std::string destination = work_.file("Docs/dst");
  const std::map<std::string, std::string> before = snapshot(destination);
  // The destination itself and its first entry whose name begins with "20" must both be refused
  // with exit 1 and "error 10000". The snapshot then proves nothing in the backup changed.
  for (const std::string& inside : {destination, foldersStartingWith(destination, "20").front()}) {
    const CommandResult intoBackup = stovane({"restore", script_, "src/docs", "--from", "1", "--to", inside});
    EXPECT_EQ(intoBackup.exitStatus, 1) << intoBackup.out << intoBackup.err;
    EXPECT_NE(intoBackup.err.find("error 10000"), std::string::npos) << intoBackup.err;
  }
  EXPECT_EQ(snapshot(destination), before);
}

TEST_F(VersionedRestoreTest, OneServerPerUserThatEndsWhenItsLastClientHasGone) {
  const std::string socket = serverSocket();
  ASSERT_FALSE(socket.empty());
  // Root's server lives in restore-0, in a folder with mode 0700.
  EXPECT_EQ(socket, daemon_->runtimeFolder() + "/restore-0/" + kQarvRestorePortName);
  struct stat folder {};
  ASSERT_EQ(stat(fs::path(socket).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  std::optional<MessagePortClient> client;
  client.emplace(fs::path(socket).parent_path().string(), kQarvRestorePortName);
  std::optional<PlistValue> isRoot;
  // The server may not be listening yet, so a request that throws is retried up to 100 times, 50
  // ms apart.
  for (int attempt = 0; attempt < 100 && !isRoot; ++attempt) {
    try {
      isRoot = client->sendRequest(kQarvRestoreIsRoot, std::nullopt, true, milliseconds(5000));
    } catch (const std::exception&) {
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ASSERT_TRUE(isRoot && isRoot->isBool() && isRoot->boolean());
  // The serving pid comes from the socket's peer credentials, and askRaw returns it for later
  // comparison.
  const pid_t server = askRaw(socket).pid;
  ASSERT_GT(server, 0);
  // While it runs, asking again names the same server.
  EXPECT_EQ(serverSocket(), socket);
  // A second request to the daemon must name the same socket, and the same process must answer.
  EXPECT_EQ(askRaw(socket).pid, server);

  // It goes within a second of its last client (with a margin for a loaded machine), and says
  // it ended well.
  client.reset();
  EXPECT_TRUE(processGone(server, milliseconds(1500)));
  // Waits up to 5 seconds for the daemon to log the server's end, then requires "(exit 0)" in that
  // line.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  while (readTextFile(daemon_->logFile()).find("restore server for uid 0 ended") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_NE(readTextFile(daemon_->logFile()).find("restore server for uid 0 ended (exit 0)"), std::string::npos);
}

TEST_F(RestoreTest, APlainBackupHasOneDate) {
  const std::string script = makeScript("Plain", 0);
  writeTextFile(work_.file("Plain/src/a.txt"), "a");
  runBackup(script);
  const CommandResult versions = stovane({"versions", script});
  ASSERT_EQ(versions.exitStatus, 0) << versions.err;
  // A plain backup lists exactly one date, and "latest" browses it.
  EXPECT_EQ(countLines(versions.out), 1u) << versions.out;
  const CommandResult listed = stovane({"versions", script, "--at", "latest", "src"});
  EXPECT_NE(listed.out.find("a.txt"), std::string::npos) << listed.out << listed.err;
}

// A whole version of a folder holding everything a file system keeps about its items comes back
// exactly as it was.
TEST_F(RestoreTest, AWholeVersionComesBackWithItsExactMetadata) {
  // The source holds a file owned by nobody, a setuid script and a setgid folder. It also holds a
  // hard link across folders, a symlink, a FIFO, a sparse file, and a file with an extended
  // attribute and an ACL.
  const std::string script = makeScript("Exact", 3);
  const std::string src = work_.file("Exact/src");
  fs::create_directories(src + "/setgid");
  writeTextFile(src + "/owned", "owned by nobody");
  ASSERT_EQ(chown((src + "/owned").c_str(), kNobody, kNobody), 0);
  writeTextFile(src + "/setuid", "#!/bin/sh\n");
  ASSERT_EQ(chmod((src + "/setuid").c_str(), 04755), 0);
  ASSERT_EQ(chmod((src + "/setgid").c_str(), 02775), 0);
  writeTextFile(src + "/linked", "one inode, two names");
  ASSERT_EQ(link((src + "/linked").c_str(), (src + "/setgid/also-linked").c_str()), 0);
  ASSERT_EQ(symlink("owned", (src + "/link-to-owned").c_str()), 0);
  ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0640), 0);
  {
    std::ofstream sparse(src + "/sparse");
    // Seeks to 8 << 20 = 8388608 bytes before writing 3 bytes, leaving a hole in front of them.
    sparse.seekp(8 << 20);
    sparse << "end";
  }
  const std::string attributed = src + "/attributed";
  writeTextFile(attributed, "with attributes");
  ASSERT_EQ(setxattr(attributed.c_str(), "user.stovane.note", "kept", 4, 0), 0);
  const CommandResult acl = runCommand({"/usr/bin/setfacl", "-m", "u:65534:rw,g:65534:r", attributed});
  ASSERT_EQ(acl.exitStatus, 0) << acl.err << " (the file system of the test folder must keep ACLs)";
  // times[0] is the access time and times[1] the modification time. The symlink gets its own times
  // with AT_SYMLINK_NOFOLLOW. The source folder is set last, because creating entries in it
  // changes its times.
  const timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
  for (const char* name : {"owned", "setuid", "linked", "attributed", "sparse", "setgid", "fifo"})
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/" + name).c_str(), times, 0), 0) << name;
  ASSERT_EQ(utimensat(AT_FDCWD, (src + "/link-to-owned").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  runBackup(script);

  const std::string empty = work_.file("empty");
  fs::create_directories(empty);
  // Restoring "src" into the empty folder places the tree at empty/src.
  const CommandResult restored = stovane({"restore", script, "src", "--from", "latest", "--to", empty});
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  // A dry rsync run with archive, hard-link, ACL and xattr options itemizes any difference in
  // mode, owner, times, links or attributes. Empty output means the tree matches.
  const CommandResult differences =
      runCommand({"/usr/bin/rsync", "-aHAXn", "--itemize-changes", src + "/", empty + "/src/"});
  ASSERT_EQ(differences.exitStatus, 0) << differences.err;
  EXPECT_EQ(differences.out, "");
  struct stat sparse {};
  ASSERT_EQ(stat((empty + "/src/sparse").c_str(), &sparse), 0);
  // Under 1 << 20 = 1048576 bytes of allocated blocks shows that the 8 MiB hole was kept.
  EXPECT_LT(sparse.st_blocks * 512, 1 << 20) << "the sparse file was filled in";
}

// The server of an unprivileged user runs as that user, serves nobody else, and opens neither
// another user's script nor a folder its user cannot write.
TEST_F(RestoreTest, AUsersServerRunsAsThatUserAndServesOnlyThatUsersOwnThings) {
  // "Mine" becomes nobody's after its files are made. "Roots" stays root's and is backed up by
  // root first.
  const std::string script = makeScript("Mine", 2);
  writeTextFile(work_.file("Mine/src/a.txt"), "a");
  const std::string rootScript = makeScript("Roots", 2);
  writeTextFile(work_.file("Roots/src/b.txt"), "b");
  runBackup(rootScript);
  // The recursive iterator skips the folder itself, so the folder is chowned separately. lchown
  // changes links without following them.
  for (const auto& entry : fs::recursive_directory_iterator(work_.file("Mine")))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(work_.file("Mine").c_str(), kNobody, kNobody), 0);
  {
    // The script is rewritten as nobody's and not run as root, then the script file itself is
    // handed to nobody.
    auto loaded = QarvScript::load(script);
    loaded->setUid(kNobody);
    loaded->setRunAsRoot(false);
    loaded->synchronize();
    ASSERT_EQ(chown(script.c_str(), kNobody, kNobody), 0);
  }
  runBackup(script);

  const std::string folder = daemon_->runtimeFolder();
  // As nobody, asks the daemon for a server and retries IsRoot until it answers (101 tries at
  // most). It then reports the socket and stays connected for 3 seconds while the parent inspects
  // the server.
  ForkedChild user([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    MessagePortClient daemon(folder, kQarvDaemonPortName);
    auto reply = daemon.sendRequest(kQarvMsgLaunchRestoreServer, std::nullopt, true, milliseconds(5000));
    const PlistValue* socket = reply ? reply->find("socket") : nullptr;
    if (!socket) return 1;
    MessagePortClient server(fs::path(socket->string()).parent_path(), kQarvRestorePortName);
    for (int attempt = 0;; ++attempt) {
      try {
        server.sendRequest(kQarvRestoreIsRoot, std::nullopt, true, milliseconds(5000));
        break;
      } catch (const std::exception&) {
        if (attempt == 100) return 2;
        std::this_thread::sleep_for(milliseconds(50));
      }
    }
    self.report(socket->string());
    // Stays connected while the test looks at the server.
    std::this_thread::sleep_for(milliseconds(3000));
    return 0;
  });
  const std::optional<std::string> socket = user.nextLine(milliseconds(20000));
  ASSERT_TRUE(socket);
  EXPECT_EQ(*socket, folder + "/restore-65534/" + kQarvRestorePortName);
  struct stat place {};
  ASSERT_EQ(stat(fs::path(*socket).parent_path().c_str(), &place), 0);
  EXPECT_EQ(place.st_uid, kNobody);
  EXPECT_EQ(place.st_mode & 07777, 0700u);

  // The serving process runs as nobody, and answers root's request with nothing: root is not
  // its user.
  const ServerAnswer toRoot = askRaw(*socket);
  // All four uids of the serving process are nobody's.
  EXPECT_EQ(procStatusUid(toRoot.pid), "Uid:\t65534\t65534\t65534\t65534");
  // Root is not this server's user, so root's request gets no payload.
  EXPECT_FALSE(toRoot.answered);

  // Another user, even with the folder opened to it, is refused by the server itself.
  ASSERT_EQ(chmod(fs::path(*socket).parent_path().c_str(), 0755), 0);
  ForkedChild stranger([&](ForkedChild& self) {
    ForkedChild::becomeUser(kStranger, kStranger);
    // The folder was opened to 0755 so the kernel lets the stranger connect; any refusal then
    // comes from the server. The folder goes back to 0700 afterwards.
    self.report(askRaw(*socket).answered ? "served" : "refused");
    return 0;
  });
  EXPECT_EQ(stranger.nextLine(milliseconds(5000)), "refused");
  EXPECT_EQ(stranger.wait(), 0);
  ASSERT_EQ(chmod(fs::path(*socket).parent_path().c_str(), 0700), 0);
  EXPECT_EQ(user.wait(), 0);

  // Through the command line, as nobody: its own backup yes, root's script no, a folder only root
  // may write no.
  const std::string home = work_.file("Mine");
  const CommandResult own = stovane({"versions", script}, home, kNobody);
  EXPECT_EQ(own.exitStatus, 0) << own.out << own.err;
  EXPECT_EQ(countLines(own.out), 1u) << own.out;
  // As nobody, root's script cannot be opened, so the command exits 1.
  const CommandResult foreign = stovane({"versions", rootScript}, home, kNobody);
  EXPECT_EQ(foreign.exitStatus, 1) << foreign.out << foreign.err;
  // Root-owned with mode 0755, so nobody cannot write into it; the restore must exit 1 and leave
  // the folder empty.
  const std::string rootsFolder = work_.file("roots-only");
  fs::create_directories(rootsFolder);
  chmod(rootsFolder.c_str(), 0755);
  const CommandResult unwritable =
      stovane({"restore", script, "src/a.txt", "--from", "1", "--to", rootsFolder}, home, kNobody);
  EXPECT_EQ(unwritable.exitStatus, 1) << unwritable.out << unwritable.err;
  EXPECT_TRUE(fs::is_empty(rootsFolder));
  // Without "--to", the item lands in a new "Mine restored …" folder in nobody's working folder,
  // owned by nobody.
  const CommandResult restored = stovane({"restore", script, "src/a.txt", "--from", "1"}, home, kNobody);
  EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  const std::vector<std::string> made = foldersStartingWith(home, "Mine restored ");
  ASSERT_EQ(made.size(), 1u);
  struct stat restoredFile {};
  ASSERT_EQ(stat((made.front() + "/a.txt").c_str(), &restoredFile), 0);
  EXPECT_EQ(restoredFile.st_uid, kNobody);
}

// A backup kept in an ext4 image is read through the image attached read-only.
TEST_F(RestoreTest, ABackupInAnImageIsBrowsedAndRestoredThroughTheReadOnlyImage) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  const std::string script = makeScript("Imaged", 2);
  writeTextFile(work_.file("Imaged/src/kept.txt"), "in the image");
  const std::string images = work_.file("Imaged/images");
  fs::create_directories(images);
  const std::string image = images + "/vault.img";
  // A 32 MB ext4 image with a fresh UUID; -F lets mkfs write to a plain file.
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", freshVolumeUuid(), image, "32M"}).exitStatus, 0);
  {
    auto loaded = QarvScript::load(script);
    // The destination becomes the image vault.img inside the images folder, so the backup is
    // written into the image.
    loaded->setDestination(std::make_unique<QarvDiskImageFileSystemObject>(
        std::make_unique<QarvLocalFileSystemObject>(images), "vault.img"));
    loaded->synchronize();
  }
  runBackup(script);
  // A regular file's snapshot line holds its times, size and full content, so any change to the
  // image file would show.
  const std::string imageBefore = snapshot(images).at("vault.img");

  const CommandResult listed = stovane({"versions", script, "--at", "1", "src"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("kept.txt"), std::string::npos) << listed.out;
  const std::string target = work_.file("target");
  fs::create_directories(target);
  const CommandResult restored = stovane({"restore", script, "src/kept.txt", "--from", "1", "--to", target});
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  EXPECT_EQ(readTextFile(target + "/kept.txt"), "in the image");
  // Attached read-only: not even the image file's date moved.
  EXPECT_EQ(snapshot(images).at("vault.img"), imageBefore);
}

// A user's server attaches an image because that user may read it, and only then.
TEST_F(RestoreTest, AUsersServerReadsABackupInAnImageOnlyWhenThatUserCanReadTheImage) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  const std::string script = makeScript("Theirs", 2);
  writeTextFile(work_.file("Theirs/src/kept.txt"), "in their image");
  const std::string images = work_.file("Theirs/images");
  fs::create_directories(images);
  const std::string image = images + "/vault.img";
  // root_owner makes the image's top folder nobody's, so nobody's backup can write into it.
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", freshVolumeUuid(), "-E", "root_owner=65534:65534",
                        image, "32M"})
                .exitStatus,
            0);
  for (const auto& entry : fs::recursive_directory_iterator(work_.file("Theirs")))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(work_.file("Theirs").c_str(), kNobody, kNobody), 0);
  {
    auto loaded = QarvScript::load(script);
    loaded->setDestination(std::make_unique<QarvDiskImageFileSystemObject>(
        std::make_unique<QarvLocalFileSystemObject>(images), "vault.img"));
    loaded->setUid(kNobody);
    loaded->setRunAsRoot(false);
    loaded->synchronize();
    ASSERT_EQ(chown(script.c_str(), kNobody, kNobody), 0);
  }
  runBackup(script);
  const std::string home = work_.file("Theirs");
  const std::string imageBefore = snapshot(images).at("vault.img");

  const CommandResult listed = stovane({"versions", script, "--at", "1", "src"}, home, kNobody);
  ASSERT_EQ(listed.exitStatus, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("kept.txt"), std::string::npos) << listed.out;
  const CommandResult restored = stovane({"restore", script, "src/kept.txt", "--from", "1"}, home, kNobody);
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  const std::vector<std::string> made = foldersStartingWith(home, "Theirs restored ");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(readTextFile(made.front() + "/kept.txt"), "in their image");
  EXPECT_EQ(snapshot(images).at("vault.img"), imageBefore);

  // Once the server has gone (and its helper let the image go), the image is made root's alone.
  const auto serversOfNobody = [&](const char* what) {
    // Counts how often the daemon logged "restore server for uid 65534 <what>", so started and
    // ended servers can be compared.
    const std::string log = readTextFile(daemon_->logFile());
    const std::string line = std::string("restore server for uid 65534 ") + what;
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  // Waits up to 5 seconds until every started server of nobody has ended, before the image's owner
  // and mode change.
  while (serversOfNobody("ended") < serversOfNobody("started") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(serversOfNobody("ended"), serversOfNobody("started"));
  // Root-owned with mode 0600, the image is unreadable to nobody, so browsing must fail with
  // "(error 2021)" and "Permission denied" and list nothing.
  ASSERT_EQ(chown(image.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(image.c_str(), 0600), 0);
  const CommandResult refused = stovane({"versions", script, "--at", "1", "src"}, home, kNobody);
  EXPECT_NE(refused.exitStatus, 0) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("(error 2021)"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("kept.txt"), std::string::npos) << refused.out;
}

}  // namespace
