#pragma once
/// URL-encoded form bodies as the tracker receives them: name/value pairs in the order sent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tracker {

/// Form fields in arrival order; a name may repeat (the checks refuse that).
using FormFields = std::vector<std::pair<std::string, std::string>>;

/// Decodes an application/x-www-form-urlencoded body ("+" is a blank, "%XX" a byte).
/// Returns nothing when an escape is malformed. Empty segments ("a=1&&b=2") are skipped and a
/// segment without "=" is a name with an empty value.
std::optional<FormFields> ParseForm(std::string_view body);

}  // namespace Tracker
