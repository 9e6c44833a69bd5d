// The tracker's form decoder and the admin fault form read from it: any body decodes or is
// refused, never crashes; a decoded form gives a fault or a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/fault_injector.h"
#include "server/form_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto fields = Tracker::ParseForm(body);
  if (!fields) return 0;
  std::string error;
  const auto fault = Tracker::ParseFault(*fields, error);
  if (fault) (void)fault->Describe();
  return 0;
}
