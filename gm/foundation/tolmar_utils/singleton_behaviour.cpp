/*
 * Builds the error text logged when no singleton instance is found, turning the type's mangled
 * name into a dotted one.
 */
#include "gm/foundation/tolmar_utils/singleton_behaviour.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/core/log.h"

namespace TolmarUtils::detail {

namespace {

constexpr const char* kMissingBefore = "An instance of ";
constexpr const char* kMissingAfter = " is needed in the scene, but there is none.";

std::string DottedTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // Falls back to the raw type name when demangling fails. The view may borrow demangled's buffer,
  // so it is valid only inside this function.
  std::string_view name = status == 0 && demangled ? demangled.get() : type.name();
  std::string dotted;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A double colon becomes one dot, the extra increment skipping its second half: A::B gives
    // A.B.
    if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      dotted += '.';
      ++i;
    } else {
      dotted += name[i];
    }
  }
  return dotted;
}

}  // namespace

std::string MissingInstanceMessage(const std::type_info& type) {
  return kMissingBefore + DottedTypeName(type) + kMissingAfter;
}

void ReportMissingInstance(const std::type_info& type) { Engine::Log::Error(MissingInstanceMessage(type)); }

}  // namespace TolmarUtils::detail
