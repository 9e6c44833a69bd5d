#pragma once
/// The answer reader of the tracker request frame.

#include <string>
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

  /// Form field of every request: the id of one logical report, made once and sent unchanged
  /// on every retry of it (also when the HTTP layer sends a request again), so a tracker that
  /// took a request whose answer was lost counts the retry no second time. Servers that do not
  /// know the field ignore it.
  static constexpr const char* RequestIdField = "requestId";
  /// A new random request id of 32 hexadecimal digits.
  static std::string NewRequestId();

  /// The helper's logger ("TolGmHelper", level Info).
  static TolmarLog::TolLog& Log();
};

}  // namespace TolmarGM
