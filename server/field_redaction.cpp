#include "server/field_redaction.h"

#include <array>
#include <string>

namespace Tracker {
namespace {

// Parts of a folded field name (lower case letters and digits only) that mark a credential.
constexpr std::array<std::string_view, 9> kCredentialParts = {"secret", "password", "passwd",     "passphrase", "pwd",
                                                              "token",  "apikey",   "privatekey", "credential"};

// `name` in lower case without anything but letters and digits: "Secret_Key" -> "secretkey".
std::string Folded(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      folded += c;
    }
  }
  return folded;
}

}  // namespace

bool IsRedactedField(std::string_view name, const EndpointRule* rule) {
  if (name == kSecretKeyField) return true;
  if (rule) {
    for (const FieldRule& field : rule->fields) {
      if (field.name == name) return false;  // what the endpoint reports, stored in its column
    }
  }
  const std::string folded = Folded(name);
  if (folded == Folded(kSecretKeyField)) return true;
  for (const std::string_view part : kCredentialParts) {
    if (folded.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace Tracker
