/*
 * Turns one storage object into what a restore client browses: an item dictionary built from its
 * name, kind, size and dates, a child list read once and then cached, and a name search that
 * recurses through folders. Children are made by the caller's `wrap` function, so a wrapper keeps
 * only pointers to them. The search goes through content() at every level, so its first run lists
 * and wraps every folder it reaches.
 */
#include "QarvFSObjectWrapper.h"

#include <algorithm>
#include <cctype>

#include "QarvLocalFSObjectInfo.h"
#include "QarvRestoreMessage.h"
#include "SystemLog.h"

namespace {

std::string lowered(std::string text) {
  // The cast through unsigned char keeps std::tolower defined for bytes above 127. Only single
  // bytes are folded, so multi-byte letters keep their case.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

QarvFSObjectWrapper::QarvFSObjectWrapper(std::int64_t handle, QarvFSObjectRef object)
    : handle_(handle), object_(std::move(object)) {}

const char* QarvFSObjectWrapper::kind() const {
  if (object_->isSymbolicLink()) return "link";
  if (object_->isDirectory()) return "folder";
  // Only local objects can tell special files apart. An object of any other type that is neither a
  // link nor a folder counts as a file.
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(object_.get()); local && !local->getItemInfo().isRegular())
    return "other";
  return "file";
}

PlistDict QarvFSObjectWrapper::itemDictionary() const {
  PlistDict item{{kQarvRestoreItemHandleKey, handle_},
                 {kQarvRestoreItemNameKey, name()},
                 {kQarvRestoreItemIsDirectoryKey, isDirectory()},
                 {kQarvRestoreItemKindKey, kind()},
                 {kQarvRestoreItemSizeKey, static_cast<std::int64_t>(object_->size())}};
  if (std::optional<PlistDate> created = object_->copyCreationDate()) item[kQarvRestoreItemCreationDateKey] = *created;
  if (std::optional<PlistDate> modified = object_->copyModificationDate())
    item[kQarvRestoreItemModificationDateKey] = *modified;
  return item;
}

const std::vector<QarvFSObjectWrapper*>& QarvFSObjectWrapper::content(const Wrap& wrap) {
  // Once set, the cached list is answered even if the folder changes later. A listing that throws
  // leaves content_ unset, so the next call lists again.
  if (content_) return *content_;
  std::vector<QarvFSObjectRef> listed;
  if (isDirectory()) object_->getDirectoryContent(listed, true, nullptr);
  std::vector<QarvFSObjectWrapper*> children;
  for (QarvFSObjectRef& child : listed) {
    if (!QarvRestoreNameIsPlain(child->getName())) {
      SystemLog::write("Restore: an item with an unacceptable name is left out of " +
                       object_->copyURLEvenIfNotValid());
      continue;
    }
    children.push_back(wrap(std::move(child)));
  }
  content_ = std::move(children);
  return *content_;
}

PlistArray QarvFSObjectWrapper::filter(const std::string& text, bool showHidden, const Wrap& wrap) {
  const std::string wanted = lowered(text);
  PlistArray kept;
  for (QarvFSObjectWrapper* child : content(wrap)) {
    if (child->isHidden() && !showHidden) continue;
    const bool matches = lowered(child->name()).find(wanted) != std::string::npos;
    PlistArray inside;
    if (child->isDirectory()) inside = child->filter(text, showHidden, wrap);
    // A folder whose name does not match survives only through a non-empty result below it. For
    // example, with text "doc", a folder "src" holding "Doc.txt" is kept with just that file under
    // its content.
    if (!matches && inside.empty()) continue;
    PlistDict item = child->itemDictionary();
    if (child->isDirectory()) item[kQarvRestoreItemContentKey] = std::move(inside);
    kept.push_back(std::move(item));
  }
  return kept;
}
