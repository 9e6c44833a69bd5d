// The runner's input-script parser: any text is a script or an InputScriptError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/tolgame/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const TolGame::InputScript script = TolGame::ParseInputScript("fuzz.input.json", text);
    (void)script;
  } catch (const TolGame::InputScriptError&) {
  }
  return 0;
}
