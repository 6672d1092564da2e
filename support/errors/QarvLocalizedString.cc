#include "QarvLocalizedString.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::string_view kApplicationNamePlaceholder = "[QvApplicationName]";

// Keys whose English text differs from the key itself. Older keys still name the product by its
// former name; their texts use the placeholder so the current name is shown.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEnglish{{
    {"Launch Lumbrel", "Open [QvApplicationName]"},
    {"Lumbrel is going to launch the scheduled script \"%@\" as Administrator.\nFor security reasons, you need "
     "to authenticate now if you want to continue.",
     "[QvApplicationName] is going to run the scheduled script \"%@\" as administrator.\nFor security reasons, "
     "authenticate now if you want it to go on."},
    {"Please insert a Blank CD or DVD", "Please insert a blank CD or DVD."},
}};

}  // namespace

std::string QarvLocalizedString(std::string_view key) {
  auto found = std::find_if(kEnglish.begin(), kEnglish.end(), [&](const auto& entry) { return entry.first == key; });
  return QarvReplaceApplicationNameInString(found == kEnglish.end() ? key : found->second);
}

std::string QarvReplaceApplicationNameInString(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kApplicationNamePlaceholder); at != std::string_view::npos;
       at = text.find(kApplicationNamePlaceholder, from)) {
    result.append(text.substr(from, at - from)).append(QarvApplicationName);
    from = at + kApplicationNamePlaceholder.size();
  }
  result.append(text.substr(from));
  return result;
}
