#pragma once
// Reads the folder listings FTP and SFTP servers send: the long "ls -l" form (which SFTP servers
// send too), the DOS form of Windows servers, and machine-readable MLSD lines. Bytes are fed as
// they arrive; only complete lines are parsed, and the caller keeps the unconsumed rest (an
// incomplete last line) for the next chunk.
//
// Names are the exact bytes the server sent: leading and trailing spaces, UTF-8, "%", "#" and
// quotes are kept as they are. A name that cannot stand for one item ("", names with "/" or
// NUL) is refused with a reason the caller reports; "." and ".." are left out silently, as are
// summary lines ("total 12"). A line in no known form fails the whole listing: a folder whose
// listing cannot be read must never look empty.
//
// Times: MLSD gives UTC seconds. The other forms give the server's own wall-clock time, to the
// minute ("Dec 16 12:34", the year left out and chosen here as the one nearest to `now`), or to
// the day ("Dec 16  2024"); they are returned as that wall-clock reading so that the caller can
// apply the server's offset once it knows it.
//
// A plain value; any thread; never throws beyond std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Kinds of listed items, with the numbers the listing entries have always used.
enum QarvRemoteItemType : int { QarvRemoteItemFolder = 4, QarvRemoteItemFile = 8, QarvRemoteItemLink = 10 };

struct QarvRemoteListingTime {
  enum class Precision {
    None,    // the listing gave no usable time
    Second,  // `seconds` is UTC (MLSD)
    Minute,  // `seconds` is the server's wall clock read as if it were UTC, to the minute
    Day      // the same, midnight of the day given (old items listed with a year and no time)
  };
  Precision precision = Precision::None;
  std::int64_t seconds = 0;

  bool isServerLocal() const { return precision == Precision::Minute || precision == Precision::Day; }
  friend bool operator==(const QarvRemoteListingTime&, const QarvRemoteListingTime&) = default;
};

struct QarvRemoteListingEntry {
  std::string name;
  QarvRemoteItemType type = QarvRemoteItemFile;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mode;  // permission bits (07777) when the listing shows them
  std::string linkTarget;             // links only: the link text
  QarvRemoteListingTime modified;
};

class QarvRemoteListingParser {
 public:
  // LIST answers (long and DOS forms, told apart line by line) or MLSD answers.
  enum class Format { List, Mlsd };
  // A line this long without its end is not a listing line.
  static constexpr std::size_t kMaxLineLength = 64 * 1024;

  // An item left out: its name as listed (raw bytes, possibly empty) and why.
  struct Refusal {
    std::string name;
    std::string reason;
  };
  struct Result {
    std::size_t consumed = 0;                   // bytes of the input read, always whole lines
    std::vector<QarvRemoteListingEntry> entries;  // in listing order
    std::vector<Refusal> refusals;              // the items left out, in listing order
    std::optional<std::string> failure;         // the listing cannot be read; nothing after `consumed` is used
  };

  // `nowSeconds`: the current time (UTC seconds), by which year-less dates get their year.
  QarvRemoteListingParser(Format format, std::int64_t nowSeconds) : format_(format), now_(nowSeconds) {}

  // Parses every complete line at the start of `bytes`. With `atEnd` (no more bytes will come),
  // a last line without its end is parsed too and everything is consumed.
  Result consume(std::string_view bytes, bool atEnd) const;

  // The command each new connection to a server of this system type starts with, from its
  // answer to SYST. Both listing forms are read whatever the server sends, so no command that
  // switches the form is ever needed; only servers that hide names unless asked get one.
  static std::optional<std::string> connectionCommandForSystemType(std::string_view systReply);

 private:
  enum class LineKind { Entry, Ignored, Refused, Unreadable };
  struct Line {
    LineKind kind = LineKind::Ignored;
    QarvRemoteListingEntry entry;  // Refused: holds the name as listed
    std::string reason;
  };

  Line parseLine(std::string_view line) const;
  Line parseLongLine(std::string_view line) const;
  Line parseDosLine(std::string_view line) const;
  Line parseMlsdLine(std::string_view line) const;
  // Checks the name and files the entry, or says why it is left out.
  static Line finish(QarvRemoteListingEntry entry);
  std::int64_t nearestYearFor(int month, int day, int hour, int minute) const;

  Format format_;
  std::int64_t now_;
};
