#pragma once
// User-visible texts. English only for now: a fixed table maps a text key to its English form,
// and a key without an entry is its own text. The table is immutable, so both functions are
// safe to call from any thread. Neither throws (beyond std::bad_alloc).

#include <string>
#include <string_view>

// The product's name as users see it; it replaces "[QvApplicationName]" in texts.
inline constexpr char QarvApplicationName[] = "Stovane";

// The English text for a key, with "[QvApplicationName]" already replaced.
std::string QarvLocalizedString(std::string_view key);

// Replaces every "[QvApplicationName]" in text by the application's name.
std::string QarvReplaceApplicationNameInString(std::string_view text);
