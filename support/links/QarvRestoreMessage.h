#pragma once
// The requests a restore server (StovaneEngine -r 1) answers on its own port, and the keys of their
// property lists. Shared by the server and its clients.
//
// Where the port is: the daemon answers message 4122 (kQarvMsgLaunchRestoreServer) with
// {"socket": full path of the server's socket, "portName": kQarvRestorePortName, "uid": the user
// served}; the socket lies in the per-user folder "<runtime>/restore-<uid>" (owned by that user,
// 0700) and the server accepts that user only, by kernel credentials.
//
// Every request and reply is a property list. A request that fails is answered with
// {kQarvRestoreErrorKey: the QarvError's property list (QarvError::toPlist)} instead of its result.
// The same port also answers the engine's run requests of QarvEngineMessage.h (register, "UPDT",
// alert answers, pause, resume, skip, stop), which then concern the restore in progress.

#include <cstdint>
#include <string>

#include "QarvEngineMessage.h"

inline constexpr const char* kQarvRestorePortName = "Zelkserver";
inline constexpr const char* kQarvRestoreFolderPrefix = "restore-";  // + decimal uid, under the runtime folder

enum QarvRestoreMessage : std::int32_t {
  // {"scriptPath": path of a script file (or a ".ZelkBackupScript" kept in a backup)} → {"name": the
  // script's name}. Refused (error) for a script the caller does not own unless the caller is root,
  // and while a restore runs.
  kQarvRestoreSelectScript = QarvFourCharCode("RSsc"),
  // nothing → {"dates": [date, ...]} oldest first: the dates of the selected script's backups.
  kQarvRestoreDates = QarvFourCharCode("RSda"),
  // {"date": one of the dates exactly} → {} ; selects it (drops the tree of another date).
  kQarvRestoreSelectDate = QarvFourCharCode("RSsd"),
  // {"date": date} → item of the version's root; error when no version has exactly that date.
  kQarvRestoreRootItem = QarvFourCharCode("RSro"),
  // {"date": date, "path": relative path inside the version ("" for its root)} → item.
  kQarvRestoreItemAtPath = QarvFourCharCode("RSpt"),
  // {"handle": n, "showHidden": bool} → {"items": [item, ...]}; a listing that fails is an error.
  kQarvRestoreContent = QarvFourCharCode("RScn"),
  // {"handle": n, "text": t, "showHidden": bool} → {"items": [...]} where a kept folder carries its
  // kept descendants under "content".
  kQarvRestoreFilter = QarvFourCharCode("RSfi"),
  // {"handles": [n, ...], "destination": existing local folder, "replace": bool} → {"serial": n};
  // starts a restore of those items into the folder. Without "replace" an item that exists at the
  // destination is an item error and is kept. Refused (error) while another restore runs, for a
  // folder the server's user may not write, and (10000) for a folder inside the backup's
  // destination or holding it.
  kQarvRestoreStart = QarvFourCharCode("RSrs"),
  // nothing → {"running": bool, "serial": n of the last restore started (0: none), "results": that
  // restore's results dictionary once it ended (the keys a run's results carry)}.
  kQarvRestoreStatus = QarvFourCharCode("RSst"),
  // nothing → bool: the server runs as root.
  kQarvRestoreIsRoot = QarvFourCharCode("RSir"),
  // bool → {} : whether media databases of unfinished backup sets are offered.
  kQarvRestoreSetDisplayUncompleteCD = QarvFourCharCode("RScd"),
  // nothing → {} ; the server ends once no restore is running.
  kQarvRestoreTerminate = QarvFourCharCode("RStm"),
};

// Keys of an item (a node of a backed-up tree).
// integer; valid until another script is selected (handles are never reused)
inline constexpr const char* kQarvRestoreItemHandleKey = "handle";
inline constexpr const char* kQarvRestoreItemNameKey = "name";              // string
inline constexpr const char* kQarvRestoreItemIsDirectoryKey = "isDirectory";  // bool
inline constexpr const char* kQarvRestoreItemKindKey = "kind";              // "file", "folder", "link" or "other"
inline constexpr const char* kQarvRestoreItemCreationDateKey = "creationDate";          // date, absent when unknown
inline constexpr const char* kQarvRestoreItemModificationDateKey = "modificationDate";  // date, absent when unknown
inline constexpr const char* kQarvRestoreItemSizeKey = "fileSize";          // integer, bytes
inline constexpr const char* kQarvRestoreItemContentKey = "content";        // array of items (filter replies only)
inline constexpr const char* kQarvRestoreErrorKey = "error";

// Whether an item name may stand in a listing or a path: a listing, a catalogue or a server could
// hand out a name that walks out of the folder it is restored into. Both ends check.
inline bool QarvRestoreNameIsPlain(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
