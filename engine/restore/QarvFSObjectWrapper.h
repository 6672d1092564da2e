#pragma once
// What a restore client sees of one node of a backed-up tree: its item dictionary (name, kind,
// dates, size and the integer handle the client names it by), its children, listed once on
// first request, and the search of its subtree by name.
//
// Holds one reference on its storage object; the children are wrappers the restore controller
// owns (it makes them through `wrap`). Threads: the restore server's request thread. content()
// and filter() throw the listing's QarvCopyObjectException: a folder that cannot be listed is
// an error, never an empty folder (and is listed again on the next request).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"

class QarvFSObjectWrapper {
 public:
  // Makes (and keeps) the wrapper of a listed child.
  using Wrap = std::function<QarvFSObjectWrapper*(QarvFSObjectRef)>;

  QarvFSObjectWrapper(std::int64_t handle, QarvFSObjectRef object);

  std::int64_t handle() const { return handle_; }
  QarvFSObjectInfo* fsObjectInfo() const { return object_.get(); }
  const std::string& name() const { return object_->getName(); }
  bool isDirectory() const { return object_->isDirectory() && !object_->isSymbolicLink(); }
  // Names starting with "." are left out of listings unless hidden items are asked for.
  bool isHidden() const { return !name().empty() && name()[0] == '.'; }
  // "handle", "name", "isDirectory", "kind", "creationDate", "modificationDate" (when known) and
  // "fileSize" (QarvRestoreMessage.h).
  PlistDict itemDictionary() const;

  // The children in listing order. Children whose names are not acceptable are left out (logged).
  const std::vector<QarvFSObjectWrapper*>& content(const Wrap& wrap);
  // The item dictionaries of the children whose names contain `text` (letters compared without
  // case); a kept folder carries its kept descendants under "content", and a folder that does not
  // match is kept only when something inside it does. Hidden items take part only with `showHidden`.
  PlistArray filter(const std::string& text, bool showHidden, const Wrap& wrap);

 private:
  const char* kind() const;

  const std::int64_t handle_;
  QarvFSObjectRef object_;
  std::optional<std::vector<QarvFSObjectWrapper*>> content_;
};
