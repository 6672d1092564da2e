#pragma once
// The built-in table of type identifiers used by the kind rules: each type's parents and the file-name
// extensions that name it (images, audio, movies, text, office documents, PDF, applications, archives, disk
// images), plus the kinds an item has by what it is (folder, package, symbolic link as the alias of this
// system). Immutable after construction; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QarvFSObjectInfo;

inline constexpr const char* QarvTypeApplication = "com.apple.application";
inline constexpr const char* QarvTypeResolvable = "com.apple.resolvable";
inline constexpr const char* QarvTypeImage = "public.image";
inline constexpr const char* QarvTypeMovie = "public.movie";
inline constexpr const char* QarvTypeAudio = "public.audio";
inline constexpr const char* QarvTypeText = "public.text";
inline constexpr const char* QarvTypePDF = "com.adobe.pdf";

class QarvTypeTable {
 public:
  static const QarvTypeTable& shared();

  // The type named by an extension (without its "."), letter case ignored; none when unknown.
  std::optional<std::string> typeForExtension(std::string_view extension) const;
  // Whether `type` is `ancestor` or descends from it.
  bool conformsTo(const std::string& type, const std::string& ancestor) const;
  // The item's type: symbolic links and folders by their real kind (a package by its extension when known),
  // other items by the extension after the last "." of their name; "public.data" without a known one.
  std::string typeOfItem(QarvFSObjectInfo& item) const;
  // The same for an item known only by its name and kind (a folder is never a package here).
  std::string typeOfEntry(std::string_view name, bool isSymbolicLink, bool isDirectory) const;
  // `type` followed by all its ancestors, each once.
  std::vector<std::string> typeTree(const std::string& type) const;
  bool itemConformsTo(QarvFSObjectInfo& item, const std::string& type) const;

 private:
  QarvTypeTable();
  void add(const std::string& type, std::vector<std::string> parents, std::vector<std::string> extensions = {});

  std::map<std::string, std::vector<std::string>> parents_;
  std::map<std::string, std::string> typeByExtension_;
};
