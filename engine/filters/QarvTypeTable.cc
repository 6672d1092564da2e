/*
 * Builds one shared table of type identifiers, with parent links and a map from file extensions to
 * types, and classifies items against it. The constructor fills `parents_` and `typeByExtension_`
 * through add, and nothing changes them after that. typeOfItem and typeOfEntry choose a type from
 * an item's kind first and from its extension second. conformsTo and typeTree then walk the parent
 * links from that type.
 */
#include "QarvTypeTable.h"

#include <algorithm>
#include <cctype>

#include "QarvFSObjectInfo.h"

namespace {

// Lowers the text one byte at a time. The unsigned char cast keeps std::tolower defined for bytes
// above 127. This lets "JPG" and "jpg" find the same entry.
std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// For example, "a.tar.gz" gives "gz", while ".bashrc" and "name." give none. The returned view
// points into `name`, so the caller's string must outlive it.
std::optional<std::string_view> extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot makes a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string_view(name).substr(dot + 1);
}

}  // namespace

// The function-local static is built once, on the first call, and the language makes that
// initialization safe when several threads call it at once.
const QarvTypeTable& QarvTypeTable::shared() {
  static const QarvTypeTable table;
  return table;
}

// A parent need not be added before its children, because lookups follow parent names only when
// asked. A parent with no entry of its own simply ends the walk.
QarvTypeTable::QarvTypeTable() {
  add("public.item", {});
  add("public.content", {});
  add("public.data", {"public.item"});
  add("public.directory", {"public.item"});
  add("public.folder", {"public.directory"});
  add("com.apple.package", {"public.directory"});
  add(QarvTypeResolvable, {});
  add("public.symlink", {"public.item", QarvTypeResolvable});
  add("public.executable", {"public.item"});
  add(QarvTypeApplication, {"public.executable"});
  // typeOfItem relies on this type conforming to "com.apple.package", so a package folder named
  // "X.app" keeps this type.
  add("com.apple.application-bundle", {QarvTypeApplication, "com.apple.package"}, {"app"});
  // These application files also conform to "public.data", so typeOfEntry returns them for plain
  // files.
  add("com.apple.application-file", {QarvTypeApplication, "public.data"}, {"appimage", "flatpakref", "snap"});
  add("org.freedesktop.desktop-entry", {QarvTypeApplication, "public.data"}, {"desktop"});

  add(QarvTypeImage, {"public.data", "public.content"},
      {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "avif", "jxl", "ico",
       "icns", "tga", "pbm", "pgm", "ppm", "pnm", "xcf", "exr", "hdr"});
  add("public.svg-image", {QarvTypeImage}, {"svg", "svgz"});
  add("com.adobe.photoshop-image", {QarvTypeImage}, {"psd"});
  add("public.camera-raw-image", {QarvTypeImage}, {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "srw"});

  add("public.audiovisual-content", {"public.data", "public.content"});
  add(QarvTypeMovie, {"public.audiovisual-content"},
      {"mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "wmv", "flv", "ogv", "3gp", "mts", "m2ts", "vob"});
  add(QarvTypeAudio, {"public.audiovisual-content"},
      {"mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "oga", "opus", "wma", "mid", "midi", "ape", "caf"});

  add(QarvTypeText, {"public.data", "public.content"});
  add("public.plain-text", {QarvTypeText}, {"txt", "text", "md", "markdown", "log", "ini", "conf", "cfg", "yaml", "yml"});
  add("public.source-code", {"public.plain-text"},
      {"c", "h", "cc", "cpp", "cxx", "hpp", "hh", "m", "mm", "py", "rb", "pl", "js", "java", "go", "rs", "swift"});
  add("public.shell-script", {"public.source-code"}, {"sh", "bash", "zsh"});
  add("public.html", {QarvTypeText}, {"html", "htm", "xhtml"});
  add("public.xml", {QarvTypeText}, {"xml"});
  add("public.json", {QarvTypeText}, {"json"});
  add("public.comma-separated-values-text", {QarvTypeText}, {"csv", "tsv"});
  add("public.rtf", {QarvTypeText}, {"rtf"});

  add("public.composite-content", {"public.content"});
  add(QarvTypePDF, {"public.data", "public.composite-content"}, {"pdf"});
  add("com.microsoft.word.doc", {"public.data", "public.composite-content"}, {"doc", "dot"});
  add("com.microsoft.excel.xls", {"public.data", "public.composite-content"}, {"xls", "xlt"});
  add("com.microsoft.powerpoint.ppt", {"public.data", "public.composite-content"}, {"ppt", "pps", "pot"});
  add("public.archive", {"public.data"});
  add("public.zip-archive", {"public.archive"}, {"zip"});
  // This type has no extension of its own. "docx" and similar types reach the zip and composite
  // types through it.
  add("org.openxmlformats.openxml", {"public.zip-archive", "public.composite-content"});
  add("org.openxmlformats.wordprocessingml.document", {"org.openxmlformats.openxml"}, {"docx", "docm"});
  add("org.openxmlformats.spreadsheetml.sheet", {"org.openxmlformats.openxml"}, {"xlsx", "xlsm"});
  add("org.openxmlformats.presentationml.presentation", {"org.openxmlformats.openxml"}, {"pptx", "pptm"});
  add("org.oasis-open.opendocument", {"public.zip-archive", "public.composite-content"}, {"odt", "ods", "odp", "odg"});
  add("public.tar-archive", {"public.archive"}, {"tar"});
  add("public.compressed-archive", {"public.archive"}, {"gz", "tgz", "bz2", "xz", "zst", "7z", "rar"});
  add("public.disk-image", {"public.data"}, {"dmg", "img", "iso", "sparseimage", "squashfs"});
}

// Adding a type again replaces its parents. emplace keeps the first type mapped to an extension if
// a later add names the same extension.
void QarvTypeTable::add(const std::string& type, std::vector<std::string> parents,
                        std::vector<std::string> extensions) {
  parents_[type] = std::move(parents);
  for (const std::string& extension : extensions) typeByExtension_.emplace(extension, type);
}

// All keys are stored in lowercase, so "PHOTO.JPG" gives the extension "JPG", which resolves to
// "public.image".
std::optional<std::string> QarvTypeTable::typeForExtension(std::string_view extension) const {
  auto found = typeByExtension_.find(lowercase(extension));
  if (found == typeByExtension_.end()) return std::nullopt;
  return found->second;
}

// Searches depth first through every parent. For example, "public.camera-raw-image" reaches
// "public.image" and then "public.data", so it conforms to "public.data".
bool QarvTypeTable::conformsTo(const std::string& type, const std::string& ancestor) const {
  if (type == ancestor) return true;
  auto found = parents_.find(type);
  if (found == parents_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const std::string& parent) { return conformsTo(parent, ancestor); });
}

// A package named "Tool.app" gives "com.apple.application-bundle". "Bundle.zip" maps to the zip
// type, which is not a package, so it falls back to "com.apple.package". A symbolic link never
// takes this branch.
std::string QarvTypeTable::typeOfItem(QarvFSObjectInfo& item) const {
  if (item.isDirectory() && !item.isSymbolicLink() && item.isPackage()) {
    const std::optional<std::string_view> extension = extensionOf(item.getName());
    const std::optional<std::string> named = extension ? typeForExtension(*extension) : std::nullopt;
    return named && conformsTo(*named, "com.apple.package") ? *named : "com.apple.package";
  }
  return typeOfEntry(item.getName(), item.isSymbolicLink(), item.isDirectory());
}

// A symbolic link wins over a folder. A plain file named "x.app" gets a directory-derived type, so
// it falls back to "public.data".
std::string QarvTypeTable::typeOfEntry(std::string_view name, bool isSymbolicLink, bool isDirectory) const {
  if (isSymbolicLink) return "public.symlink";
  if (isDirectory) return "public.folder";
  const std::optional<std::string_view> extension = extensionOf(name);
  const std::optional<std::string> named = extension ? typeForExtension(*extension) : std::nullopt;
  if (named && !conformsTo(*named, "public.directory")) return *named;
  return "public.data";
}

// Walks breadth first over a vector that grows as it goes, and skips duplicates with find. For
// example, "public.svg-image" gives svg-image, image, data, content, item.
std::vector<std::string> QarvTypeTable::typeTree(const std::string& type) const {
  std::vector<std::string> tree{type};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto found = parents_.find(tree[next]);
    if (found == parents_.end()) continue;
    for (const std::string& parent : found->second)
      if (std::find(tree.begin(), tree.end(), parent) == tree.end()) tree.push_back(parent);
  }
  return tree;
}

// A non-package folder named "Trip.jpg" is "public.folder", so it does not conform to
// "public.image".
bool QarvTypeTable::itemConformsTo(QarvFSObjectInfo& item, const std::string& type) const {
  return conformsTo(typeOfItem(item), type);
}
