#include "QarvMDTextPattern.h"

#include <algorithm>

namespace {

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself (0xDC00 + byte),
// so that names that are not UTF-8 still compare byte for byte.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

// The base letter of a precomposed Latin letter with a diacritic, or 0.
char32_t baseLetter(char32_t c) {
  // U+00C0..U+00FF, one entry each; '\0' where the character is no accented letter.
  static constexpr char32_t kLatin1[64] = {
      'A', 'A', 'A', 'A', 'A', 'A', 0, 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',
      0,   'N', 'O', 'O', 'O', 'O', 'O', 0, 'O', 'U', 'U', 'U', 'U', 'Y', 0,   0,
      'a', 'a', 'a', 'a', 'a', 'a', 0, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
      0,   'n', 'o', 'o', 'o', 'o', 'o', 0, 'o', 'u', 'u', 'u', 'u', 'y', 0,   'y'};
  // U+0100..U+017F, in pairs of capital and small letter.
  static constexpr char kLatinA[] =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKk\0LlLlLlLlLlNnNnNn\0\0\0OoOoOo\0\0RrRrRrSsSsSsSsTtTtTt"
      "UuUuUuUuUuUuWwYyYZzZzZz\0";
  if (c >= 0xC0 && c <= 0xFF) return kLatin1[c - 0xC0];
  if (c >= 0x100 && c < 0x100 + sizeof(kLatinA) - 1) return static_cast<unsigned char>(kLatinA[c - 0x100]);
  return 0;
}

char32_t lowerCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Latin Extended-A pairs capitals with the following small letter; the capital is even in two
  // runs and odd in two others.
  if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : c + 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                  // Cyrillic
  return c;
}

bool isLetterOrDigit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return c >= 0xC0 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0xDC00 && c <= 0xDCFF) && c != 0xD7 && c != 0xF7;
}

bool isCapital(char32_t c) { return lowerCase(c) != c; }
bool isSmall(char32_t c) { return isLetterOrDigit(c) && !isCapital(c); }

}  // namespace

QarvMDTextPattern::QarvMDTextPattern(std::string_view pattern, Modifiers modifiers) : modifiers_(modifiers) {
  const std::u32string raw = decode(pattern);
  std::u32string literal;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '*') {
      elements_.push_back('*');
      literal.push_back('*');
      ++i;
    } else if (raw[i] == '*') {
      if (elements_.empty() || elements_.back() != kStar) elements_.push_back(kStar);
      literal.push_back('*');
    } else {
      elements_.push_back(raw[i]);
      literal.push_back(raw[i]);
    }
  }
  // Fold the literal characters only; a star element is no character.
  std::u32string folded;
  for (char32_t element : elements_) {
    if (element == kStar) {
      folded.push_back(kStar);
      continue;
    }
    const std::u32string one = fold(std::u32string(1, element));
    folded += one;
  }
  elements_ = std::move(folded);
  literal_ = fold(std::move(literal));
}

std::u32string QarvMDTextPattern::fold(std::u32string text) const {
  if (!modifiers_.caseInsensitive && !modifiers_.diacriticInsensitive) return text;
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (modifiers_.diacriticInsensitive) {
      if (c >= 0x300 && c <= 0x36F) continue;  // combining marks
      if (char32_t base = baseLetter(c)) c = base;
    }
    if (modifiers_.caseInsensitive) c = lowerCase(c);
    out.push_back(c);
  }
  return out;
}

bool QarvMDTextPattern::matchesFrom(const std::u32string& text, std::size_t start, bool prefixOnly) const {
  // Wildcard matching that backtracks to the last star only: linear in practice.
  std::size_t t = start, p = 0;
  std::size_t starP = std::u32string::npos, starT = 0;
  while (t < text.size()) {
    if (p == elements_.size() && prefixOnly) return true;
    if (p < elements_.size() && elements_[p] == kStar) {
      starP = p++;
      starT = t;
    } else if (p < elements_.size() && elements_[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::u32string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < elements_.size() && elements_[p] == kStar) ++p;
  return p == elements_.size();
}

bool QarvMDTextPattern::matches(std::string_view text) const {
  const std::u32string decoded = decode(text);
  if (!modifiers_.wordBased) return matchesFrom(fold(decoded), 0, false);
  // Word starts are found on the text as written (case tells camel-case words apart), then the
  // pattern is tried as a prefix at each of them.
  const std::u32string folded = fold(decoded);
  if (folded.size() != decoded.size()) {
    // Dropped combining marks shift positions: try every position of the folded text instead.
    for (std::size_t at = 0; at <= folded.size(); ++at)
      if ((at == 0 || !isLetterOrDigit(folded[at - 1])) && matchesFrom(folded, at, true)) return true;
    return false;
  }
  for (std::size_t at = 0; at <= decoded.size(); ++at) {
    const bool wordStart = at == 0 || (at < decoded.size() && isLetterOrDigit(decoded[at]) &&
                                       (!isLetterOrDigit(decoded[at - 1]) ||
                                        (isSmall(decoded[at - 1]) && isCapital(decoded[at]))));
    if (wordStart && matchesFrom(folded, at, true)) return true;
  }
  return false;
}

int QarvMDTextPattern::compare(std::string_view text) const {
  const std::u32string folded = fold(decode(text));
  return folded < literal_ ? -1 : folded == literal_ ? 0 : 1;
}
