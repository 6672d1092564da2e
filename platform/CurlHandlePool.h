#pragma once
// The process-wide pool of transfer-library easy handles through which every FTP, FTPS and SFTP
// exchange goes. Each easy handle comes with a multi handle of its own that runs its transfers
// and keeps its one server connection open between them (the library caches connections in the
// multi handle), so the number of handles is the number of connections: the pool never holds
// more than its limit.
// A caller borrows a handle for one whole operation (a Lease) and gives it back when the
// operation ends; while every handle is lent out, the next caller waits. A handle in use is never
// closed by anyone but the thread that holds it.
//
// The library is initialised once, on the first use of the pool, before any handle is made.
//
// Threads: any thread may borrow; the pool's state is guarded by one lock. A Lease belongs to the
// thread that took it. Throws std::runtime_error when the library cannot make a handle.

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class CurlHandlePool {
 public:
  // One borrowed handle. Movable; gives the handle back on destruction.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CURL* get() const { return handles_.easy; }
    // Runs the easy handle's transfers and holds its connection; the easy handle is added to it
    // only for the length of one transfer.
    CURLM* multi() const { return handles_.multi; }
    // Closes the handle and its connection and takes a new one in its place (counted as the
    // same slot), so the next exchange starts on a fresh connection.
    void renew();

   private:
    friend class CurlHandlePool;
    struct Handles {
      CURL* easy = nullptr;
      CURLM* multi = nullptr;
    };
    Lease(CurlHandlePool* pool, Handles handles) : pool_(pool), handles_(handles) {}
    void giveBack();

    CurlHandlePool* pool_ = nullptr;
    Handles handles_;
  };

  // The pool every back-end of this process uses.
  static CurlHandlePool& shared();

  explicit CurlHandlePool(std::size_t limit = 1);
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // The most handles (and so connections) alive at once; a value below 1 counts as 1. Lowering
  // it closes idle handles beyond the new limit; handles in use are left to finish.
  void setLimit(std::size_t limit);
  std::size_t limit() const;
  // Waits until a handle is free or may be made, then lends it.
  Lease acquire();
  // Handles alive now (idle and lent out).
  std::size_t liveHandles() const;

 private:
  using Handles = Lease::Handles;
  static Handles makeHandles();
  static void closeHandles(Handles handles);
  void giveBack(Handles handles);
  void closeExcessIdle();

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t limit_;
  std::size_t live_ = 0;
  std::vector<Handles> idle_;  // most recently used last
};
