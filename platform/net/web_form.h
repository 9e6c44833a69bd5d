#pragma once
/// A URL-encoded form: name/value pairs kept in the order added.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Engine {

/// Fields of an HTML form to POST; all values are text.
class WebForm {
 public:
  /// Appends a field; a name may be added more than once (each pair is sent).
  void AddField(std::string name, std::string value);
  /// The fields in the order added.
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  /// The body as application/x-www-form-urlencoded: "name=value" joined by "&"; letters,
  /// digits and "*-._" stay, a blank becomes "+", every other byte "%XX" (upper-case hex).
  std::string Encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Form-encodes one name or value (see WebForm::Encode).
std::string FormEncode(std::string_view text);

}  // namespace Engine
