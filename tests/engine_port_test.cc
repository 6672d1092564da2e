// The engine's port from the outside: a real StovaneEngine answers every request code of its
// port over a raw message-port client, survives broken frames, refuses a client of another user,
// publishes its alerts and takes their answers, while a small daemon stand-in in this process
// receives the run's start and results.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "MessageFrame.h"
#include "MessagePortClient.h"
#include "MessagePortServer.h"
#include "Paths.h"
#include "QarvBackupScript.h"
#include "QarvDaemonMessage.h"
#include "QarvEngineMessage.h"
#include "QarvError.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvObjectAction.h"
#include "RunLoop.h"
#include "ServedPort.h"
#include "TestSupport.h"
#include "UserAccount.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{5000};

class EnginePortTest : public EngineRunFixture {
 protected:
  void SetUp() override {
    EngineRunFixture::SetUp();
    for (std::string name : {"a.txt", "b.txt", "c.txt"}) writeTextFile(root_.file("source/" + name), name);
  }

  // A backup of "source" into "backup", run with the engine's own identity.
  std::string saveScript(const std::string& name) {
    fs::create_directories(root_.file("backup"));
    QarvBackupScript script(name);
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(root_.file("source")));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(root_.file("backup")));
    script.setUid(getuid());
    script.setRunAsRoot(getuid() == 0);
    const std::string path = root_.file(name + ".stovane");
    script.saveAs(path);
    return path;
  }

  // Time runs ten times faster; the engine still waits long enough for a client to see its end.
  void startEngine(std::vector<std::string> arguments, const std::string& timeScale = "0.1") {
    arguments.insert(arguments.begin(), builtProgram("StovaneEngine"));
    ChildProcess::Options options;
    options.argv = arguments;
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=" + timeScale,
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin"};
    engine_.emplace(ChildProcess::start(options));
  }

  int engineExitStatus() {
    ChildProcess::ExitStatus status = engine_->wait();
    return status.exited() ? status.exitCode : 128 + status.signal;
  }

  std::optional<PlistValue> send(QarvEngineMessage code, const std::optional<PlistValue>& payload = std::nullopt,
                                 bool wantReply = true) {
    return client_->sendRequest(code, payload, wantReply, kRequestTimeout);
  }

  // Registers once the engine serves its port; the script URL it answers.
  std::string registerWhenUp(const std::string& name) {
    client_ = std::make_unique<MessagePortClient>(paths_->runtimeFolder(), kQarvEnginePortName);
    clientName_ = name;
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        if (std::optional<PlistValue> url = send(kQarvEngineRegister, PlistValue(name))) return url->string();
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the engine's port never answered";
    return "";
  }

  PlistDict update() {
    std::optional<PlistValue> reply = send(kQarvEngineUpdate, PlistValue(clientName_));
    return reply && reply->isDict() ? reply->dict() : PlistDict{};
  }

  // Polls the update until `done` holds for it (at most 20 s); the last update seen.
  PlistDict waitForUpdate(const std::function<bool(const PlistDict&)>& done) {
    PlistDict last;
    for (int attempt = 0; attempt < 400; ++attempt) {
      last = update();
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the update never reached the state waited for";
    return last;
  }

  static bool flag(const PlistDict& update, const char* key) {
    auto found = update.find(key);
    return found != update.end() && found->second.boolOr(false);
  }
  static std::int64_t state(const PlistDict& update) { return update.count("state") ? update.at("state").integer() : -1; }
  static int alertCode(const PlistDict& update) {
    auto alert = update.find("currentAlert");
    return alert == update.end() ? 0 : QarvError::fromPlist(*alert->second.find("errorData")).code();
  }
  // A stop is published as "stopped" (0) and then, with its error, as failed (2): the last state
  // is the one to wait for.
  static bool endedWithError(const PlistDict& update) { return state(update) == 2; }
  // A stopped run ends as a failed one whose error is the user's stop.
  static void expectStoppedByUser(const PlistDict& update) {
    EXPECT_EQ(state(update), 2);
    auto error = update.find("Error");
    ASSERT_NE(error, update.end());
    EXPECT_EQ(error->second.get("QarvError", 0).integerOr(0), QarvErrorStoppedByUser);
  }
  static std::string alertUUID(const PlistDict& update) { return update.at("currentAlert").dict().at("uuid").string(); }

  // Writes raw bytes on a fresh connection to the engine's socket; true when the engine closed it.
  bool engineClosesConnectionAfter(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", paths_->engineSocket().c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return got == 0;
  }

  int errorOfLastResults() {
    std::vector<PlistValue> results = daemon_->results();
    if (results.empty()) return -1;
    const PlistValue* error = results.back().find("Error");
    return error ? QarvError::fromPlist(*error).code() : 0;
  }

  std::optional<ChildProcess> engine_;
  std::unique_ptr<MessagePortClient> client_;
  std::string clientName_;
};

std::string frameHeader(std::uint32_t magic, std::int32_t id, std::uint32_t flags, std::uint32_t length) {
  std::string bytes;
  for (std::uint32_t word : {magic, static_cast<std::uint32_t>(id), flags, length})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((word >> shift) & 0xFF);
  return bytes;
}

// A preview waits at the table of planned actions: every request of the port is tried there,
// then skip lets the run go on (as resume does while paused) without the action disabled.
TEST_F(EnginePortTest, EveryRequestCodeOnAPreviewRun) {
  const std::string script = saveScript("Preview");
  startEngine({"-l", script, "-s", "1"});
  const std::string url = registerWhenUp("follower");
  EXPECT_EQ(url, "file://" + script);
  PlistDict waiting = waitForUpdate([](const PlistDict& u) { return flag(u, "IsAskingPreflightActionTableContinue"); });
  std::int64_t disabledIndex = 0;

  struct Case {
    const char* name;
    QarvEngineMessage code;
    std::optional<PlistValue> payload;
    std::function<void(const std::optional<PlistValue>& reply)> check;
  };
  const std::vector<Case> cases = {
      {"regi again while running", kQarvEngineRegister, PlistValue("follower"),
       [&](auto& reply) { EXPECT_EQ(reply->string(), url); }},
      {"regi without a name", kQarvEngineRegister, std::nullopt, [](auto& reply) { EXPECT_FALSE(reply); }},
      {"UPDT", kQarvEngineUpdate, PlistValue("test"),
       [](auto& reply) {
         const PlistDict& u = reply->dict();
         EXPECT_EQ(state(u), 1);
         EXPECT_TRUE(flag(u, "ShouldDisplayPreflightActionsTable"));
         EXPECT_EQ(u.at("Script Name").string(), "Preview");
         EXPECT_TRUE(u.at("buttonsActivation").dict().at("stop").boolean());
         EXPECT_TRUE(u.at("statistics").isDict());
       }},
      {"Pact without data: every planned action", kQarvEnginePreviewActions, std::nullopt,
       [&](auto& reply) {
         int copies = 0;
         for (const PlistValue& action : reply->array())
           if (action.get("type", 0).integerOr(0) == QarvActionTypeCopyRight) {
             ++copies;
             if (action.get("sourceName", "").stringOr("") == "b.txt") disabledIndex = action.find("realIndex")->integer();
           }
         EXPECT_EQ(copies, 3);
         EXPECT_NE(disabledIndex, 0);
       }},
      {"Pact window", kQarvEnginePreviewActions, PlistValue(PlistDict{{"location", 1}, {"length", 1}}),
       [](auto& reply) { EXPECT_EQ(reply->array().size(), 1u); }},
      {"chPa disables b.txt", kQarvEngineChangeActions, std::nullopt, [](auto& reply) { EXPECT_FALSE(reply); }},
      {"ALRT with no alert current", kQarvEngineAlertAnswer, PlistValue(PlistDict{{"result", 1}, {"ignore", false}}),
       [&](auto& reply) {
         EXPECT_FALSE(reply);
         EXPECT_EQ(alertCode(update()), 0);
       }},
      {"PAUS keeps the preview waiting", kQarvEnginePause, std::nullopt,
       [&](auto& reply) {
         EXPECT_FALSE(reply);
         EXPECT_TRUE(flag(update(), "IsAskingPreflightActionTableContinue"));
       }},
      {"unknown code", static_cast<QarvEngineMessage>(QarvFourCharCode("XXXX")), std::nullopt,
       [&](auto& reply) {
         EXPECT_FALSE(reply);
         EXPECT_EQ(state(update()), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PlistValue> payload = c.payload;
    if (c.code == kQarvEngineChangeActions)
      payload = PlistValue(PlistDict{{std::to_string(disabledIndex), PlistDict{{"tag", 1}}}});
    c.check(send(c.code, payload));
  }

  EXPECT_TRUE(engineClosesConnectionAfter("garbage that is no frame at all"));
  EXPECT_TRUE(engineClosesConnectionAfter(frameHeader(MessageFrame::kMagic, kQarvEngineUpdate,
                                                      MessageFrame::kWantsReply | MessageFrame::kHasData, 0x7FFFFFFF)));
  EXPECT_EQ(state(update()), 1) << "the engine survives broken frames";

  send(kQarvEngineSkip, std::nullopt, false);
  PlistDict finished = waitForUpdate([](const PlistDict& u) { return state(u) != 1; });
  EXPECT_EQ(state(finished), 3);
  EXPECT_EQ(engineExitStatus(), 0);
  EXPECT_EQ(errorOfLastResults(), 0);
  EXPECT_TRUE(fs::exists(root_.file("backup/source/a.txt")));
  EXPECT_FALSE(fs::exists(root_.file("backup/source/b.txt"))) << "the action the client disabled did not run";
}

// Many deletions raise the deletion warning, published with its uuid and deadline. An answer
// naming another alert is dropped; the warning's own answer "stop" ends the run before anything
// is deleted.
TEST_F(EnginePortTest, AlertIsAnsweredThroughThePortByItsUUID) {
  fs::create_directories(root_.file("backup/source"));
  for (int i = 0; i < 20; ++i) writeTextFile(root_.file("backup/source/old" + std::to_string(i)), "old");
  const std::string script = saveScript("Deleting");
  startEngine({"-l", script}, "1");
  registerWhenUp("agent");

  PlistDict warning = waitForUpdate([](const PlistDict& u) { return alertCode(u) == QarvAlertManyDeletions; });
  EXPECT_TRUE(warning.at("currentAlert").dict().at("endDate").isDate());
  EXPECT_EQ(warning.at("currentAlert").dict().at("uuid").string().size(), 36u);

  const PlistDict otherAlert{{"result", 1}, {"ignore", false}, {"uuid", "00000000-0000-4000-8000-000000000000"}};
  send(kQarvEngineAlertAnswer, PlistValue(otherAlert), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(alertCode(update()), QarvAlertManyDeletions) << "an answer naming another alert is dropped";

  const PlistDict stopAnswer{{"result", 1}, {"ignore", false}, {"uuid", alertUUID(warning)}};
  send(kQarvEngineAlertAnswer, PlistValue(stopAnswer), false);
  expectStoppedByUser(waitForUpdate(endedWithError));
  EXPECT_EQ(engineExitStatus(), 0);
  EXPECT_EQ(errorOfLastResults(), QarvErrorStoppedByUser);
  EXPECT_TRUE(fs::exists(root_.file("backup/source/old0"))) << "nothing was deleted";
}

// Only root and the run's user may use the port: with the socket opened to everyone, a client
// running as nobody is still refused, and "stop now" from the run's user ends the preview.
TEST_F(EnginePortTest, ClientOfAnotherUserIsRefusedAndStopNowEndsThePreview) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  const std::string script = saveScript("Guarded");
  startEngine({"-l", script, "-s", "1"});
  registerWhenUp("owner");
  waitForUpdate([](const PlistDict& u) { return flag(u, "IsAskingPreflightActionTableContinue"); });
  ASSERT_EQ(chmod(paths_->engineSocket().c_str(), 0666), 0);
  chmod(paths_->runtimeFolder().c_str(), 0755);

  // Speaks the port's frames by hand: register, then stop now; prints what each reply held.
  const std::string client = R"(
import plistlib, socket, struct, sys
def request(code, payload):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    data = plistlib.dumps(payload, fmt=plistlib.FMT_BINARY) if payload is not None else b""
    flags = 1 | (2 if data else 0)
    s.sendall(b"STVQ" + struct.pack(">iII", code, flags, len(data)) + data)
    header = s.recv(16, socket.MSG_WAITALL)
    length = struct.unpack(">I", header[12:16])[0]
    print(code, length)
request(0x72656769, "intruder")
request(0x55504454, "intruder")
request(0x5354504E, None)
)";
  writeTextFile(root_.file("client.py"), client);
  chmod(root_.file("client.py").c_str(), 0644);
  CommandResult intruder =
      runCommand({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/python3", root_.file("client.py"),
                  paths_->engineSocket()});
  EXPECT_EQ(intruder.exitStatus, 0) << intruder.err;
  EXPECT_EQ(intruder.out, std::to_string(kQarvEngineRegister) + " 0\n" + std::to_string(kQarvEngineUpdate) + " 0\n" +
                              std::to_string(kQarvEngineStopNow) + " 0\n");
  EXPECT_EQ(state(update()), 1) << "the refused stop did nothing";

  send(kQarvEngineStopNow, std::nullopt, false);
  expectStoppedByUser(waitForUpdate(endedWithError));
  EXPECT_EQ(engineExitStatus(), 0);
  EXPECT_TRUE(daemon_->results().empty()) << "a preview stopped at its table is never announced to the daemon";
}

// A client asking for a window of planned actions larger than the engine gives at once (or for
// all of them) gets the engine's largest window, and reads on from where it ended. When the run
// is over, the port's socket goes with it.
TEST_F(EnginePortTest, PlanWindowIsCappedAndThePortGoesWithTheRun) {
  for (int i = 0; i < 1100; ++i) writeTextFile(root_.file("source/many" + std::to_string(i)), "x");
  const std::string script = saveScript("Many");
  startEngine({"-l", script, "-s", "1"});
  registerWhenUp("pager");
  waitForUpdate([](const PlistDict& u) { return flag(u, "IsAskingPreflightActionTableContinue"); });

  auto window = [&](std::optional<PlistDict> asked) {
    std::optional<PlistValue> reply =
        send(kQarvEnginePreviewActions, asked ? std::optional<PlistValue>(PlistValue(*asked)) : std::nullopt);
    return reply && reply->isArray() ? reply->array().size() : 0u;
  };
  EXPECT_EQ(window(PlistDict{{"location", 0}, {"length", 1000000}}), 1000u);
  EXPECT_EQ(window(std::nullopt), 1000u);
  // 1103 copies, the folder they go into and that folder's update after them.
  EXPECT_EQ(window(PlistDict{{"location", 1000}, {"length", 1000}}), 105u);

  ASSERT_TRUE(fs::exists(paths_->engineSocket()));
  send(kQarvEngineStopNow, std::nullopt, false);
  expectStoppedByUser(waitForUpdate(endedWithError));
  EXPECT_EQ(engineExitStatus(), 0);
  EXPECT_FALSE(fs::exists(paths_->engineSocket())) << "no socket of a finished run is left behind";
}

}  // namespace
