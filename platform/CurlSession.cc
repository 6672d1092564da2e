#include "CurlSession.h"

#include <sys/select.h>

#include <cstdlib>
#include <memory>

namespace {

size_t captureReply(char* data, size_t size, size_t count, void* userData) {
  static_cast<std::string*>(userData)->append(data, size * count);
  return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t toSink(char* data, size_t size, size_t count, void* userData) {
  const auto& sink = *static_cast<const CurlSession::Sink*>(userData);
  return sink(data, size * count) ? size * count : 0;
}

size_t fromSource(char* buffer, size_t size, size_t count, void* userData) {
  const auto& source = *static_cast<const CurlSession::Source*>(userData);
  long long got = source(buffer, size * count);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

// Failures of the connection itself, which a fresh connection may not meet again. A transfer the
// caller abandoned (a refusing sink or source) or a server's refusal is not among them.
bool connectionDropped(CURLcode code) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_UPLOAD_FAILED:
    case CURLE_SSH:
      return true;
    default:
      return false;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

int CurlSession::Result::lastLineCode() const {
  std::string text = reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto newline = text.rfind('\n');
  const std::string last = newline == std::string::npos ? text : text.substr(newline + 1);
  if (last.size() < 3) return 0;
  return std::atoi(last.substr(0, 3).c_str());
}

CurlSession::CurlSession(const CurlServer& server, CurlHandlePool& pool) : server_(server), lease_(pool.acquire()) {}

void CurlSession::prepare(const std::string& path, Result& result) {
  CURL* h = lease_.get();
  // A reset keeps the handle's open connection, so consecutive exchanges share it.
  curl_easy_reset(h);
  errorBuffer_[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  // Commands name their items by the whole path from the login folder: the session never changes
  // folder, so no exchange starts with a walk of CWD commands.
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // The path goes to the server as given: "./" in front of a name starting with "-" stays.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  const std::string url = server_.urlFor(path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (!server_.user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, server_.user.c_str());
  if (!server_.password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, server_.password.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, server_.connectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, server_.stallTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, server_.stallTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server_.extraCaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, server_.extraCaFile.c_str());
  if (server_.explicitTls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Nothing the server sends reaches the standard output unless an exchange asks for it.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, captureReply);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.reply);
  if (server_.configure) server_.configure(h);
}

CURLcode CurlSession::run() {
  CURL* easy = lease_.get();
  CURLM* multi = lease_.multi();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_FAILED_INIT;
  int running = 1;
  int roundsWithoutSockets = 0;
  while (curl_multi_perform(multi, &running) == CURLM_OK && running) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    curl_multi_fdset(multi, &readable, &writable, &failed, &highest);
    long timeout = -1;
    curl_multi_timeout(multi, &timeout);
    // The library can step into a state (an FTP data connection about to be opened) that only its
    // next call acts on, with no socket to wait for and no timer set: waiting would stall each
    // transfer for the whole default wait. Such a step is run at once, a few times in a row.
    if (highest < 0 && ++roundsWithoutSockets <= 3) continue;
    if (highest >= 0) roundsWithoutSockets = 0;
    const long longest = highest < 0 ? 10 : 1000;
    if (timeout < 0 || timeout > longest) timeout = longest;
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), nullptr) != CURLM_OK) break;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  curl_multi_remove_handle(multi, easy);
  return code;
}

CurlSession::Result CurlSession::perform(const std::string& path, const std::function<void(Result&)>& setup,
                                         const Rewind& rewind) {
  Result result;
  prepare(path, result);
  if (setup) setup(result);
  result.code = run();
  if (connectionDropped(result.code) && rewind && rewind()) {
    lease_.renew();
    Result again;
    prepare(path, again);
    if (setup) setup(again);
    again.code = run();
    result = std::move(again);
  }
  if (!result.ok()) result.error = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(result.code);
  return result;
}

CurlSession::Result CurlSession::commands(const std::vector<std::string>& commands) {
  // Commands are not repeated on a new connection: one that was carried out before the drop
  // (a rename, a removal) must not run twice.
  const auto send = [&](curl_slist* quote) {
    return perform(
        "/",
        [&](Result&) {
          curl_easy_setopt(lease_.get(), CURLOPT_NOBODY, 1L);
          if (quote) curl_easy_setopt(lease_.get(), CURLOPT_QUOTE, quote);
        },
        nullptr);
  };
  const auto listOf = [](const std::vector<std::string>& texts) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const std::string& text : texts) {
      curl_slist* grown = curl_slist_append(list.get(), text.c_str());
      if (!grown) return std::unique_ptr<curl_slist, SlistDeleter>();
      list.release();
      list.reset(grown);
    }
    return list;
  };
  if (commands.empty()) return send(nullptr);
  if (server_.location.scheme() == Url::Scheme::Sftp) {
    auto list = listOf(commands);
    if (!list) return Result{CURLE_OUT_OF_MEMORY, {}, "out of memory"};
    return send(list.get());
  }
  // An FTP command the server refuses would fail the library's exchange, and the library closes
  // the connection of a failed exchange: the next one would log in again. So each command goes
  // in an exchange of its own, marked ("*") to be let through, and its reply code tells whether
  // it was taken; the first refusal ends the sequence as the library would.
  Result all;
  for (const std::string& command : commands) {
    auto list = listOf({"*" + command});
    if (!list) return Result{CURLE_OUT_OF_MEMORY, all.reply, "out of memory"};
    Result one = send(list.get());
    all.reply += one.reply;
    all.code = one.code;
    all.error = one.error;
    if (!one.ok()) break;
    const int code = one.lastLineCode();
    if (code < 100 || code >= 400) {
      all.code = CURLE_QUOTE_ERROR;
      all.error = "the server refused " + command.substr(0, command.find(' ')) + " with " + std::to_string(code);
      break;
    }
  }
  return all;
}

CurlSession::Result CurlSession::list(const std::string& path, const Sink& sink, const char* request) {
  const std::string folder = path.empty() || path.back() != '/' ? path + "/" : path;
  // A listing can simply be asked again; the caller's parser starts over with the new data.
  return perform(
      folder,
      [&](Result&) {
        curl_easy_setopt(lease_.get(), CURLOPT_WRITEFUNCTION, toSink);
        curl_easy_setopt(lease_.get(), CURLOPT_WRITEDATA, &sink);
        if (request) curl_easy_setopt(lease_.get(), CURLOPT_CUSTOMREQUEST, request);
      },
      nullptr);
}

CurlSession::Result CurlSession::download(const std::string& path, const Sink& sink, const Rewind& rewind) {
  return perform(
      path,
      [&](Result&) {
        curl_easy_setopt(lease_.get(), CURLOPT_WRITEFUNCTION, toSink);
        curl_easy_setopt(lease_.get(), CURLOPT_WRITEDATA, &sink);
      },
      rewind);
}

CurlSession::Result CurlSession::upload(const std::string& path, const Source& source, std::uint64_t size,
                                        const Rewind& rewind) {
  return perform(
      path,
      [&](Result&) {
        curl_easy_setopt(lease_.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(lease_.get(), CURLOPT_READFUNCTION, fromSource);
        curl_easy_setopt(lease_.get(), CURLOPT_READDATA, &source);
        curl_easy_setopt(lease_.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      },
      rewind);
}

long long CurlSession::remoteSize(const std::string& path, Result* out, long long* modified) {
  Result result = perform(
      path,
      [&](Result&) {
        curl_easy_setopt(lease_.get(), CURLOPT_NOBODY, 1L);
        if (modified) curl_easy_setopt(lease_.get(), CURLOPT_FILETIME, 1L);
      },
      nullptr);
  if (modified) {
    curl_off_t time = -1;
    if (!result.ok() || curl_easy_getinfo(lease_.get(), CURLINFO_FILETIME_T, &time) != CURLE_OK) time = -1;
    *modified = static_cast<long long>(time);
  }
  curl_off_t length = -1;
  if (result.ok() && curl_easy_getinfo(lease_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  if (out) *out = std::move(result);
  return result.ok() ? static_cast<long long>(length) : -1;
}

std::string CurlSession::entryPath() {
  if (entryPathKnown_) return entryPath_;
  Result result = commands({});
  const char* path = nullptr;
  if (result.ok() && curl_easy_getinfo(lease_.get(), CURLINFO_FTP_ENTRY_PATH, &path) == CURLE_OK && path)
    entryPath_ = path;
  entryPathKnown_ = result.ok();
  return entryPath_;
}
