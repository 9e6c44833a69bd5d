#pragma once
/// A URL-encoded form: name/value pairs kept in the order added.

#include <cstddef>
#include <string>
#include <string_view>

namespace Engine {

/// Fields of an HTML form to POST; all values are text. Each field is encoded as it is added,
/// so a form is one block of text however many fields it has.
class WebForm {
 public:
  /// Appends a field; a name may be added more than once (each pair is sent).
  void AddField(std::string_view name, std::string_view value);
  /// The body as application/x-www-form-urlencoded: "name=value" joined by "&"; letters,
  /// digits and "*-._" stay, a blank becomes "+", every other byte "%XX" (upper-case hex).
  const std::string& Encode() const { return body_; }

 private:
  static constexpr std::size_t kTypicalBytes = 512;
  std::string body_;
};

/// Form-encodes one name or value (see WebForm::Encode).
std::string FormEncode(std::string_view text);

}  // namespace Engine
