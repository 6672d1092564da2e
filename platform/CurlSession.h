#pragma once
// One operation with a server: borrows a handle from the process-wide pool for its whole life
// (waiting while every handle is lent out), applies the server's settings to it and runs
// commands, listings, downloads and uploads on it one after another, keeping the connection open
// between them. What the server answered is kept with each result.
//
// Applied to every exchange: no signals (a time-out must not raise SIGALRM in a threaded
// process), the connect and stall time-outs, the user name and password through their own
// options, only the ftp, ftps and sftp protocols, TLS with the peer's certificate and host name
// always verified (the system's authorities plus the server's extra CA file), TLS required on
// ftps:// and on ftp:// asking for it. A transfer whose connection drops is run once more on a
// fresh connection after the caller has rewound its source or sink.
//
// Threads: one thread uses a session; several sessions may run at once on different threads,
// bounded by the pool. Throws std::runtime_error only when no handle can be made; every failure
// of the exchange itself is returned in its Result.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CurlHandlePool.h"
#include "CurlServer.h"

class CurlSession {
 public:
  struct Result {
    CURLcode code = CURLE_OK;
    std::string reply;  // every reply line the server sent during the exchange
    std::string error;  // the library's description of a failure ("" on success)

    bool ok() const { return code == CURLE_OK; }
    // The three-digit code of the reply's last line (of the whole reply without a line feed);
    // 0 when there is no reply or it is shorter than three characters.
    int lastLineCode() const;
  };
  // Receives a chunk of a listing or a download; false aborts the transfer.
  using Sink = std::function<bool(const char* data, std::size_t length)>;
  // Fills up to `capacity` bytes of an upload; returns the count (0 at the end) or -1 to abort.
  using Source = std::function<long long(char* buffer, std::size_t capacity)>;
  // Called before a dropped transfer is run again: restart the source or empty the sink.
  // False gives up the retry.
  using Rewind = std::function<bool()>;

  explicit CurlSession(const CurlServer& server, CurlHandlePool& pool = CurlHandlePool::shared());

  // Sends `commands` in order after logging in; the first one refused ends the exchange
  // (CURLE_QUOTE_ERROR). The caller has checked them for CR, LF and NUL.
  Result commands(const std::vector<std::string>& commands);
  // Lists the folder at the raw server `path` with LIST, or with `request` (such as "MLSD").
  Result list(const std::string& path, const Sink& sink, const char* request = nullptr);
  // Fetches the file at `path` into `sink`; `rewind` empties the sink before a retry.
  Result download(const std::string& path, const Sink& sink, const Rewind& rewind);
  // Stores `size` bytes from `source` as the file at `path`; `rewind` restarts the source.
  Result upload(const std::string& path, const Source& source, std::uint64_t size, const Rewind& rewind);
  // The remote size of the file at `path`, or -1 with the failure in `result`; with `modified`,
  // also its modification time (UTC seconds, -1 when the server does not tell).
  long long remoteSize(const std::string& path, Result* result = nullptr, long long* modified = nullptr);
  // The server's directory at login ("" when it did not say); asked once per session.
  std::string entryPath();

  // Closes the connection; the next exchange opens a new one.
  void closeConnection() { lease_.renew(); }

  CURL* handle() const { return lease_.get(); }

 private:
  // Resets the handle to the server's settings for the raw `path`, with reply capture.
  void prepare(const std::string& path, Result& result);
  // Runs the prepared transfer on the lease's multi handle; the transfer's result.
  CURLcode run();
  // Performs; on a dropped connection renews the handle, calls `again` and performs once more.
  Result perform(const std::string& path, const std::function<void(Result&)>& setup, const Rewind& rewind);

  const CurlServer server_;
  CurlHandlePool::Lease lease_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string entryPath_;
  bool entryPathKnown_ = false;
};
