/*
 * Expands numbered placeholders in a single left-to-right pass over the format, appending to one
 * output string.
 */
#include "gm/foundation/tolmar_utils/text.h"

namespace TolmarUtils {

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size());
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    // Tested before placeholders, so "{{0}}" gives "{0}" whatever the arguments.
    if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
      out += c;  // "{{" or "}}"
      i += 2;
      continue;
    }
    if (c == '{') {
      std::size_t end = i + 1;
      std::size_t index = 0;
      bool tooLarge = false;
      while (end < format.size() && format[end] >= '0' && format[end] <= '9') {
        index = index * 10 + static_cast<std::size_t>(format[end] - '0');
        // Stays set once true, since a long digit run can wrap index back to a small value.
        tooLarge = tooLarge || index > args.size();
        ++end;
      }
      if (end > i + 1 && end < format.size() && format[end] == '}' && !tooLarge && index < args.size()) {
        out += *(args.begin() + index);
        i = end + 1;
        continue;
      }
    }
    // A rejected "{7}" emits only its brace here; later passes copy "7}".
    out += c;
    ++i;
  }
  return out;
}

}  // namespace TolmarUtils
