/*
 * Builds the text of a progress line from a run's progress and a rate meter. It gives a floored
 * percentage, item and error counts and byte counts in binary units, then speed and time left or
 * "paused", then the current item through printable(). fitted() and printable() work on UTF-8
 * bytes: one counts characters by their lead bytes, the other replaces C0 controls, DEL and C1
 * controls with "?".
 */
#include "StovaneProgressFormat.h"

#include <cmath>
#include <cstdio>

namespace {

std::string percentage(double fraction) {
  const double clamped = std::fmin(std::fmax(fraction, 0.0), 1.0);
  // Flooring keeps 99.9% at 99% until the run is done; values outside 0..1 are clamped.
  return std::to_string(static_cast<int>(std::floor(clamped * 100))) + "%";
}

std::string counts(const StovaneRunProgress& progress) {
  std::string text = std::to_string(progress.itemsDone) + "/" + std::to_string(progress.itemsTotal) + " items";
  if (progress.itemErrors > 0)
    text += " (" + std::to_string(progress.itemErrors) + (progress.itemErrors == 1 ? " error)" : " errors)");
  text += "  " + StovaneProgressFormat::bytes(progress.bytesDone) + " of " + StovaneProgressFormat::bytes(progress.bytesTotal);
  return text;
}

}  // namespace

std::string StovaneProgressFormat::bytes(std::uint64_t count) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (count < 1024) return std::to_string(count) + " B";
  double value = static_cast<double>(count);
  int unit = 0;
  // Stops at EiB. 1536 gives "1.5 KiB"; 64-bit counts stay below 16 EiB.
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string StovaneProgressFormat::duration(double seconds) {
  const long long total = std::llround(std::fmax(seconds, 0.0));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string StovaneProgressFormat::milestone(const StovaneRunProgress& progress) {
  std::string text = percentage(progress.fraction) + "  " + counts(progress);
  if (progress.paused) text += "  paused";
  if (!progress.currentItem.empty()) text += "  " + printable(progress.currentItem);
  return text;
}

std::string StovaneProgressFormat::status(const StovaneRunProgress& progress, const StovaneRateMeter& meter) {
  std::string text = percentage(progress.fraction) + "  " + counts(progress);
  if (progress.paused) {
    text += "  paused";
  } else {
    text += "  " + bytes(static_cast<std::uint64_t>(meter.bytesPerSecond())) + "/s";
    if (auto left = meter.secondsLeft()) text += "  " + duration(*left) + " left";
  }
  if (!progress.currentItem.empty()) text += "  " + printable(progress.currentItem);
  return text;
}

std::string StovaneProgressFormat::fitted(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
    const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // Cuts before character number columns+1: with 3 columns, "héllo" gives "hél".
    if (startsCharacter && characters++ == columns) return text.substr(0, i);
  }
  return text;
}

std::string StovaneProgressFormat::printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F are encoded as 0xC2 then 0x80 to 0x9F; both bytes become one "?".
    const bool c1Control = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c1Control) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
