#pragma once
// An owning handle on a reference-counted file-system object: holds one reference and gives it
// back when it goes. Operations named copy... and create... hand their result over in one of
// these, so the caller owns it without counting by hand.
//
// Threads: a handle is used by one thread at a time; the count it changes is guarded by the
// process-wide lock of QarvFSObjectInfoRetain/Release, so several handles on one object may live
// on different threads. Never throws.

#include <concepts>
#include <cstddef>
#include <utility>

class QarvFSObjectInfo;
void QarvFSObjectInfoRetain(QarvFSObjectInfo* object);
void QarvFSObjectInfoRelease(QarvFSObjectInfo* object);

template <class T>
class QarvFSRef {
 public:
  QarvFSRef() = default;
  QarvFSRef(std::nullptr_t) {}
  // Takes over a reference the caller already holds (a newly made object starts with one).
  static QarvFSRef adopt(T* object) { return QarvFSRef(object); }
  // Takes a new reference on a borrowed object.
  static QarvFSRef retain(T* object) {
    QarvFSObjectInfoRetain(object);
    return QarvFSRef(object);
  }

  QarvFSRef(const QarvFSRef& other) : object_(other.object_) { QarvFSObjectInfoRetain(object_); }
  QarvFSRef(QarvFSRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
    requires std::derived_from<U, T>
  QarvFSRef(QarvFSRef<U> other) : object_(other.release()) {}
  QarvFSRef& operator=(QarvFSRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~QarvFSRef() { QarvFSObjectInfoRelease(object_); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference back to the caller, who must release it.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() { *this = QarvFSRef(); }

 private:
  explicit QarvFSRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};
