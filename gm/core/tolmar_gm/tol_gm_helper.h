#pragma once
/// The answer reader of the tracker request frame.

#include <string_view>

#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/json_value.h"

namespace TolmarGM {

/// Static helpers shared by every sender.
class TolGmHelper {
 public:
  /// Reads a tracker answer body. `result` becomes the answer's JSON object (null when the body
  /// is not one, or does not read). True exactly when the object's "ServerReturnCode" reads as
  /// the integer 0; every other outcome is logged as an error and gives false.
  static bool GetServerResult(std::string_view response, TolmarUtils::JsonValue& result);

  /// The helper's logger ("TolGmHelper", level Info).
  static TolmarLog::TolLog& Log();
};

}  // namespace TolmarGM
