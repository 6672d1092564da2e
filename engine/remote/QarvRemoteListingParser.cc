/*
 * Turns FTP and SFTP directory listings into entries. consume cuts the bytes into lines, keeps a
 * trailing partial line for the next call unless atEnd, and sends each line to parseLine. MLSD
 * format uses the fact parser; otherwise a leading digit selects the DOS form and any other line
 * the long Unix form. Each parser builds an entry and passes it through finish. Items of unknown
 * kind or with bad names become refusals with a reason, and a line in no known form stops the
 * batch as a failure. Year-less dates take their year from now_.
 */
#include "QarvRemoteListingParser.h"

#include <ctime>

namespace {

// Half-open byte offsets into the line, so a name can be cut from the original text with its own
// spaces kept.
struct Token {
  std::size_t begin, end;
};

// Splits on spaces only; runs of spaces count as one separator, and tabs stay inside tokens.
std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ') ++i;
    tokens.push_back({begin, i});
  }
  return tokens;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts digits below `base` only (bases up to 10). The check keeps value * base + digit within
// 64 bits, so "18446744073709551616" gives none rather than wrapping.
std::optional<std::uint64_t> parseUnsigned(std::string_view s, int base = 10) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const int digit = c - '0';
    if (digit < 0 || digit >= base) return std::nullopt;
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Callers pass only non-empty digit strings of at most four characters, already checked with
// allDigits or clockTime, so the parse cannot fail.
int number(std::string_view s) { return static_cast<int>(*parseUnsigned(s)); }

// Seconds of a civil date and time counted as UTC; none for a date that does not exist.
std::optional<std::int64_t> civilSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // A second of 60 is let through, and timegm carries it into the next minute. For an impossible
  // date such as 29 February 2023, timegm gives 1 March, so tm_mon no longer equals month - 1 and
  // the result is none.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = ::timegm(&tm);
  // timegm rolls 31 April over to 1 May: such a date was never in a listing.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Setting bit 0x20 lowercases letters, so "Jan", "JAN" and "jan" all give 1; anything else gives
// 0.
int monthNumber(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i)
      if ((s[i] | 0x20) != kMonths[m][i]) same = false;
    if (same) return m + 1;
  }
  return 0;
}

// "h:mm" or "hh:mm".
std::optional<std::pair<int, int>> clockTime(std::string_view s) {
  const std::size_t colon = s.find(':');
  // The colon must be at index 1 or 2 with exactly two digits after it: "9:05" gives (9, 5), while
  // "123:45" and "9:5" give none. Ranges are left to civilSeconds.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || s.size() != colon + 3) return std::nullopt;
  if (!allDigits(s.substr(0, colon)) || !allDigits(s.substr(colon + 1))) return std::nullopt;
  return std::pair{number(s.substr(0, colon)), number(s.substr(colon + 1))};
}

// The permission bits of a "rwxr-xr-x" string (with setuid, setgid and sticky letters).
std::optional<std::uint32_t> permissionBits(std::string_view p) {
  if (p.size() < 9) return std::nullopt;
  std::uint32_t mode = 0;
  for (int who = 0; who < 3; ++who) {
    const std::string_view t = p.substr(static_cast<std::size_t>(who) * 3, 3);
    const int shift = 6 - who * 3;
    if (t[0] == 'r') mode |= 4u << shift; else if (t[0] != '-') return std::nullopt;
    if (t[1] == 'w') mode |= 2u << shift; else if (t[1] != '-') return std::nullopt;
    const char x = t[2];
    const char special = who == 2 ? 't' : 's';
    const std::uint32_t specialBit = who == 0 ? 04000u : who == 1 ? 02000u : 01000u;
    if (x == 'x') mode |= 1u << shift;
    else if (x == special) mode |= (1u << shift) | specialBit;
    else if (x == (special & ~0x20)) mode |= specialBit;
    else if (x != '-' && !(who == 1 && x == 'l')) return std::nullopt;  // "l": mandatory locking
  }
  return mode;
}

// Finds the first LF. lineLength excludes a CR before it and withEnd includes the LF, so "ab\r\n"
// gives 2 and 4.
bool hasLineEnd(std::string_view bytes, std::size_t& lineLength, std::size_t& withEnd) {
  const std::size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) return false;
  withEnd = lf + 1;
  lineLength = lf > 0 && bytes[lf - 1] == '\r' ? lf - 1 : lf;
  return true;
}

}  // namespace

// consumed stops before the line that failed, so a caller knows how many bytes were taken. A
// partial line waits for more bytes unless it already exceeds kMaxLineLength. At atEnd, the rest
// is one last line without an LF. Refused lines are consumed and recorded with their names.
QarvRemoteListingParser::Result QarvRemoteListingParser::consume(std::string_view bytes, bool atEnd) const {
  Result result;
  while (result.consumed < bytes.size()) {
    const std::string_view rest = bytes.substr(result.consumed);
    std::size_t lineLength = 0, withEnd = 0;
    if (!hasLineEnd(rest, lineLength, withEnd)) {
      if (!atEnd) {
        if (rest.size() > kMaxLineLength) result.failure = "a listing line is longer than the limit";
        break;
      }
      lineLength = withEnd = rest.size();
      if (lineLength > 0 && rest[lineLength - 1] == '\r') --lineLength;
    }
    if (lineLength > kMaxLineLength) {
      result.failure = "a listing line is longer than the limit";
      break;
    }
    Line line = parseLine(rest.substr(0, lineLength));
    if (line.kind == LineKind::Unreadable) {
      result.failure = line.reason;
      break;
    }
    if (line.kind == LineKind::Entry) result.entries.push_back(std::move(line.entry));
    if (line.kind == LineKind::Refused) result.refusals.push_back({std::move(line.entry.name), std::move(line.reason)});
    result.consumed += withEnd;
  }
  return result;
}

QarvRemoteListingParser::Line QarvRemoteListingParser::parseLine(std::string_view line) const {
  // Blank lines carry no item and are skipped.
  if (line.find_first_not_of(' ') == std::string_view::npos) return {};
  if (format_ == Format::Mlsd) return parseMlsdLine(line);
  if (line[0] >= '0' && line[0] <= '9') return parseDosLine(line);
  // The long form's leading "total" line is skipped; checking for a leading digit first sends any
  // DOS line elsewhere.
  if (line.substr(0, 6) == "total ") return {};
  return parseLongLine(line);
}

// "." and ".." yield a Line that names no item. A name that is empty or holds "/" or NUL is
// refused but kept in the Line, so the refusal can name it.
QarvRemoteListingParser::Line QarvRemoteListingParser::finish(QarvRemoteListingEntry entry) {
  Line line;
  if (entry.name == "." || entry.name == "..") return line;
  line.entry.name = entry.name;
  if (entry.name.empty()) {
    line.kind = LineKind::Refused;
    line.reason = "an item without a name was left out";
  } else if (entry.name.find('/') != std::string::npos || entry.name.find('\0') != std::string::npos) {
    line.kind = LineKind::Refused;
    line.reason = "an item whose name holds \"/\" or NUL was left out";
  } else {
    line.kind = LineKind::Entry;
    line.entry = std::move(entry);
  }
  return line;
}

// Tries the year before, the year of and the year after now_ (in UTC) and keeps the time closest
// to now_, the earlier on a tie. For example, if now_ falls in January, "Dec 20 10:00" is placed
// in the previous December. The wall-clock time is counted as UTC here. The result is -1 when none
// of the three years has the date, such as 29 February in three non-leap years.
std::int64_t QarvRemoteListingParser::nearestYearFor(int month, int day, int hour, int minute) const {
  const std::time_t now = static_cast<std::time_t>(now_);
  std::tm today{};
  ::gmtime_r(&now, &today);
  std::optional<std::int64_t> best;
  for (int year = today.tm_year + 1900 - 1; year <= today.tm_year + 1900 + 1; ++year) {
    const auto t = civilSeconds(year, month, day, hour, minute);
    if (!t) continue;  // 29 February outside leap years
    const auto distance = [&](std::int64_t v) { return v > now_ ? v - now_ : now_ - v; };
    if (!best || distance(*t) < distance(*best)) best = t;
  }
  return best ? *best : -1;
}

QarvRemoteListingParser::Line QarvRemoteListingParser::parseLongLine(std::string_view line) const {
  const Line unreadable{LineKind::Unreadable, {}, "a listing line is in no known form"};
  const std::vector<Token> tokens = tokenize(line);
  auto text = [&](std::size_t i) { return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin); };
  if (tokens.size() < 6) return unreadable;
  const std::string_view permissions = text(0);
  // The first character is the kind and the next nine are permissions; anything after the tenth is
  // ignored.
  if (permissions.size() < 10) return unreadable;
  const auto mode = permissionBits(permissions.substr(1, 9));
  if (!mode) return unreadable;

  // The date: "Mmm dd hh:mm", "Mmm dd yyyy" or "yyyy-mm-dd hh:mm", right after the size; owner
  // and group before it vary in number, so the first place where the whole pattern fits is taken.
  for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
    // A date must follow an all-digit token, which is taken as the size; starting at 2 leaves room
    // for the permissions before it.
    if (!allDigits(text(i - 1))) continue;
    QarvRemoteListingTime when;
    std::size_t last = 0;  // the date's last token
    if (const int month = monthNumber(text(i)); month != 0 && i + 2 < tokens.size()) {
      const std::string_view day = text(i + 1), timeOrYear = text(i + 2);
      // More than two digits cannot be a day, so a later position is tried.
      if (!allDigits(day) || day.size() > 2) continue;
      if (auto clock = clockTime(timeOrYear)) {
        const std::int64_t t = nearestYearFor(month, number(day), clock->first, clock->second);
        // No nearby year has this date, so the pattern does not fit here.
        if (t < 0) continue;
        when = {QarvRemoteListingTime::Precision::Minute, t};
      } else if (timeOrYear.size() == 4 && allDigits(timeOrYear)) {
        const auto t = civilSeconds(number(timeOrYear), month, number(day));
        if (!t) continue;
        when = {QarvRemoteListingTime::Precision::Day, *t};
      } else {
        continue;
      }
      last = i + 2;
    } else if (const std::string_view iso = text(i); iso.size() == 10 && iso[4] == '-' && iso[7] == '-' &&
                                                      allDigits(iso.substr(0, 4)) && allDigits(iso.substr(5, 2)) &&
                                                      allDigits(iso.substr(8, 2))) {
      const auto clock = clockTime(text(i + 1));
      if (!clock) continue;
      const auto t = civilSeconds(number(iso.substr(0, 4)), number(iso.substr(5, 2)), number(iso.substr(8, 2)),
                                  clock->first, clock->second);
      if (!t) continue;
      when = {QarvRemoteListingTime::Precision::Minute, *t};
      last = i + 1;
    } else {
      continue;
    }
    // Exactly one space separates the date from the name; any further space is the name's.
    const std::size_t nameStart = tokens[last].end + 1;
    // A date that ends the line leaves no name and makes the whole line unreadable instead of
    // trying later positions; a date followed by one space gives an empty name, which finish
    // refuses.
    if (nameStart > line.size()) return unreadable;
    // An all-digit size too large for 64 bits makes the line unreadable.
    const auto size = parseUnsigned(text(i - 1));
    if (!size) return unreadable;

    QarvRemoteListingEntry entry;
    entry.size = *size;
    entry.mode = *mode;
    entry.modified = when;
    std::string_view name = line.substr(nameStart);
    switch (permissions[0]) {
      case '-': entry.type = QarvRemoteItemFile; break;
      case 'd': entry.type = QarvRemoteItemFolder; break;
      case 'l': {
        entry.type = QarvRemoteItemLink;
        // The listed size of a link is the length of its text, which tells " -> " inside the
        // name from the separator; without that agreement the first separator counts.
        std::size_t arrow = std::string_view::npos;
        // For "a -> b -> c", a size of 1 splits at the last arrow (name "a -> b", target "c"),
        // while a size of 6 splits at the first (name "a", target "b -> c").
        if (name.size() >= *size + 4 && name.substr(name.size() - *size - 4, 4) == " -> ")
          arrow = name.size() - *size - 4;
        else
          arrow = name.find(" -> ");
        if (arrow == std::string_view::npos) {
          entry.name = std::string(name);
          return {LineKind::Refused, std::move(entry), "a link listed without its text was left out"};
        }
        entry.linkTarget = std::string(name.substr(arrow + 4));
        name = name.substr(0, arrow);
        break;
      }
      default:
        entry.name = std::string(name);
        return {LineKind::Refused, std::move(entry), "an item that is no file, folder or link was left out"};
    }
    entry.name = std::string(name);
    return finish(std::move(entry));
  }
  return unreadable;
}

QarvRemoteListingParser::Line QarvRemoteListingParser::parseDosLine(std::string_view line) const {
  const Line unreadable{LineKind::Unreadable, {}, "a listing line is in no known form"};
  const std::vector<Token> tokens = tokenize(line);
  auto text = [&](std::size_t i) { return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin); };
  if (tokens.size() < 4) return unreadable;
  // "12-16-26" or "12-16-2026", then "01:05PM" (or a 24-hour "13:05").
  const std::string_view date = text(0);
  // Accepts "mm-dd-yy" or "mm-dd-yyyy" with dashes at 2 and 5.
  if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-' || !allDigits(date.substr(0, 2)) ||
      !allDigits(date.substr(3, 2)) || !allDigits(date.substr(6)))
    return unreadable;
  int year = number(date.substr(6));
  // A two-digit year below 70 is counted in the 2000s, otherwise in the 1900s: "26" gives 2026,
  // "99" gives 1999.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  std::string_view clockText = text(1);
  int hourShift = -1;  // -1: 24-hour clock
  if (clockText.size() > 2) {
    const std::string_view suffix = clockText.substr(clockText.size() - 2);
    if (suffix == "AM" || suffix == "am") hourShift = 0;
    if (suffix == "PM" || suffix == "pm") hourShift = 12;
    if (hourShift >= 0) clockText.remove_suffix(2);
  }
  auto clock = clockTime(clockText);
  if (!clock) return unreadable;
  if (hourShift >= 0) {
    if (clock->first < 1 || clock->first > 12) return unreadable;
    // On the 12-hour clock, 12 AM becomes 0, 12 PM becomes 12 and 1 PM becomes 13.
    clock->first = clock->first % 12 + hourShift;
  }
  const auto t = civilSeconds(year, number(date.substr(0, 2)), number(date.substr(3, 2)), clock->first, clock->second);
  if (!t) return unreadable;

  QarvRemoteListingEntry entry;
  entry.modified = {QarvRemoteListingTime::Precision::Minute, *t};
  const std::string_view sizeOrDir = text(2);
  if (sizeOrDir == "<DIR>") {
    entry.type = QarvRemoteItemFolder;
  } else {
    // Thousands separators are dropped, so "1,234" is 1234; a folder keeps the entry's default
    // size.
    std::string digits;
    for (char c : sizeOrDir)
      if (c != ',') digits += c;
    const auto size = allDigits(digits) ? parseUnsigned(digits) : std::nullopt;
    if (!size) return unreadable;
    entry.size = *size;
  }
  // The name begins 22 columns after the time, whatever stands between (a size right-aligned in
  // 21 columns and a space, or "<DIR>" and ten spaces), so leading spaces of names survive.
  // Servers that pad otherwise separate the name by one space.
  const std::size_t column = tokens[1].end + 22;
  std::size_t nameStart = tokens[2].end + 1;
  // The name starts at the column when only spaces lie between the size token and it. For a name "
  // a", the column falls on its first space, so both leading spaces survive; otherwise the name
  // starts one space after the size.
  if (tokens[2].end < column && column <= line.size() &&
      line.substr(tokens[2].end, column - tokens[2].end).find_first_not_of(' ') == std::string_view::npos)
    nameStart = column;
  // A line that ends before the name's column is unreadable.
  if (nameStart > line.size()) return unreadable;
  entry.name = std::string(line.substr(nameStart));
  return finish(std::move(entry));
}

QarvRemoteListingParser::Line QarvRemoteListingParser::parseMlsdLine(std::string_view line) const {
  // "fact=value;fact=value; name": the facts end at the first space, the name is the rest.
  const std::size_t space = line.find(' ');
  // A line with no space carries no name and is in no known form.
  if (space == std::string_view::npos) return {LineKind::Unreadable, {}, "a listing line is in no known form"};
  std::string_view facts = line.substr(0, space);
  QarvRemoteListingEntry entry;
  entry.name = std::string(line.substr(space + 1));
  std::optional<QarvRemoteItemType> type;
  while (!facts.empty()) {
    const std::size_t semicolon = facts.find(';');
    std::string_view fact = facts.substr(0, semicolon);
    facts = semicolon == std::string_view::npos ? std::string_view{} : facts.substr(semicolon + 1);
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    // Keys are lowercased whole; values are lowercased only for matching, and only A–Z.
    std::string key(fact.substr(0, equals));
    for (char& c : key) c = static_cast<char>(c | 0x20);
    const std::string_view value = fact.substr(equals + 1);
    std::string lowered(value);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (key == "type") {
      // The listing's own directory and its parent are skipped like "." and "..".
      if (lowered == "cdir" || lowered == "pdir") return {};
      if (lowered == "file") type = QarvRemoteItemFile;
      else if (lowered == "dir") type = QarvRemoteItemFolder;
      else if (lowered == "os.unix=symlink") type = QarvRemoteItemLink;
      else if (lowered.starts_with("os.unix=slink")) {
        type = QarvRemoteItemLink;
        // The target is cut from `value`, not from `lowered`, so its case is kept.
        const std::size_t colon = value.find(':');
        if (colon != std::string_view::npos) entry.linkTarget = std::string(value.substr(colon + 1));
      } else {
        return {LineKind::Refused, std::move(entry), "an item that is no file, folder or link was left out"};
      }
    } else if (key == "size" || key == "sizd") {
      // An unparsable size leaves the entry's size as it was.
      if (const auto size = parseUnsigned(value)) entry.size = *size;
    } else if (key == "modify") {
      // yyyymmddhhmmss, possibly with fractions of a second, always UTC.
      const std::string_view digits = value.substr(0, 14);
      // Fractions after the 14 digits are ignored; a bad or impossible time leaves the entry
      // without a modification time.
      if (digits.size() == 14 && allDigits(digits))
        if (const auto t = civilSeconds(number(digits.substr(0, 4)), number(digits.substr(4, 2)),
                                        number(digits.substr(6, 2)), number(digits.substr(8, 2)),
                                        number(digits.substr(10, 2)), number(digits.substr(12, 2))))
          entry.modified = {QarvRemoteListingTime::Precision::Second, *t};
    } else if (key == "unix.mode") {
      // Octal only, at most 07777; other values leave the mode unset.
      if (const auto mode = parseUnsigned(value, 8); mode && *mode <= 07777)
        entry.mode = static_cast<std::uint32_t>(*mode);
    }
  }
  // Without a type fact the item is refused, keeping its name.
  if (!type) return {LineKind::Refused, std::move(entry), "an item listed without its kind was left out"};
  entry.type = *type;
  // A folder's listed size is dropped and set to 0.
  if (entry.type == QarvRemoteItemFolder) entry.size = 0;
  return finish(std::move(entry));
}

std::optional<std::string> QarvRemoteListingParser::connectionCommandForSystemType(std::string_view systReply) {
  // Only a reply holding this exact text gets a command to send after connecting; any other reply
  // gets none.
  if (systReply.find("Mac OS X Server") != std::string_view::npos) return "SITE TRUTH ON";
  return std::nullopt;
}
