#pragma once
// What every object of one SFTP tree shares: how to reach and log in to the server (CurlServer with
// the host-key guard and the login applied to each handle), and the run's date comparison with the
// server's learned clock offset. The first listing picks which of the user's keys logs in; every
// later exchange uses that one.
// Shared (std::shared_ptr) by the objects of a tree; any thread: sessions come from the process-wide
// handle pool, the chosen key is fixed before the tree is shared. Throws QarvCopyObjectException:
// 2000 for a refused host key, a refused login or an unreachable server, 12001 for a root that cannot
// be listed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CurlServer.h"
#include "CurlSession.h"
#include "QarvCopyObjectException.h"
#include "QarvRemoteDateComparison.h"
#include "QarvSSHHostKeyGuard.h"
#include "QarvSSHLogin.h"

class QarvSFTPConnection {
 public:
  // `url`: the server (its path unused); `user`, `password`, `identityFile` as the script gives them.
  QarvSFTPConnection(const Url& url, std::optional<std::string> user, std::optional<std::string> password,
                     std::optional<std::string> identityFile);

  // Logs in, trying each key in turn, and lists `path`, which must exist. Called once, on the root,
  // on a connection of its own beside the shared pool's, closed again on return.
  CurlSession::Result connect(const std::string& path, const CurlSession::Sink& sink);
  // The folder the login starts in, as the server told it when the root connected ("" when it did not).
  const std::string& loginFolder() const { return loginFolder_; }

  CurlSession session() const { return CurlSession(server_); }
  // The fatal error of a refused host key behind `result`, else none.
  std::optional<QarvCopyObjectException> hostKeyRefusal(const CurlSession::Result& result) const {
    return guard_->refusal(result.code);
  }
  const Url& location() const { return server_.location; }
  const std::string& user() const { return server_.user; }
  QarvRemoteDateComparison& dates() { return dates_; }
  // Whether the server answers a file-system query on a path (it tells whether the path is there
  // in one request); learnt on the root before the tree is shared.
  bool answersPathQueries() const { return answersPathQueries_; }
  void setAnswersPathQueries(bool answers) { answersPathQueries_ = answers; }

 private:
  CurlServer server_;
  std::shared_ptr<QarvSSHHostKeyGuard> guard_;
  std::shared_ptr<QarvSSHLogin> login_;
  std::shared_ptr<std::size_t> attempt_;
  QarvRemoteDateComparison dates_;
  std::string loginFolder_;
  bool answersPathQueries_ = false;
};
