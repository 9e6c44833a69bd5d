/*
 * Makes request ids and judges tracker answers. GetServerResult parses the body, hands the object
 * to the caller through `result`, and succeeds only on a return code of 0; its failures go to the
 * shared logger.
 */
#include "gm/core/tolmar_gm/tol_gm_helper.h"

#include <cstdint>
#include <random>
#include <string>

#include "gm/core/tolmar_gm/value_conversion.h"
#include "gm/foundation/tolmar_utils/json.h"

namespace TolmarGM {

namespace {
constexpr const char* kLoggerName = "TolGmHelper";
constexpr std::string_view kServerReturnCodeKey = "ServerReturnCode";
constexpr std::string_view kServerError = "Server Error! ServerReturnCode: ";
constexpr std::string_view kRawMember = " result[\"ServerReturnCode\"] = ";
constexpr std::string_view kCannotBeParsed = "Response CAN NOT be parsed: ";
}  // namespace

std::string TolGmHelper::NewRequestId() {
  // Fresh entropy for every id: a generator state kept in the process would be copied into a
  // forked child, and both would then make the same ids.
  std::random_device entropy;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int word = 0; word < 2; ++word) {
    // Two draws fill 64 bits, and the inner loop takes them four at a time from the low end. That
    // gives 16 digits per word, 32 for both.
    std::uint64_t bits = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
  }
  return id;
}

TolmarLog::TolLog& TolGmHelper::Log() {
  static TolmarLog::TolLog log(kLoggerName, TolmarLog::DebugLevels::Info);
  return log;
}

bool TolGmHelper::GetServerResult(std::string_view response, TolmarUtils::JsonValue& result) {
  try {
    TolmarUtils::JsonValue value = TolmarUtils::Json::Deserialize(response);
    // A body that parses but is not an object, such as an array, becomes the null value without
    // counting as a parse failure.
    result = value.IsDictionary() ? std::move(value) : TolmarUtils::JsonValue();
  } catch (const std::exception&) {
    Log().Error(std::string(kCannotBeParsed) + std::string(response));
    result = TolmarUtils::JsonValue();
    return false;
  }
  // -1 in the log means the code was missing.
  std::int32_t returnCode = -1;
  const TolmarUtils::JsonValue* member = result.Find(kServerReturnCodeKey);
  std::string rawText;
  if (member != nullptr) {
    rawText = member->ToText();
    const std::optional<std::int32_t> parsed = detail::ParseInt32(rawText);
    // `parsed` is tested as well as its value, because an unreadable code is also logged as 0
    // below but must not pass as success.
    if (parsed && *parsed == 0) return true;
    returnCode = parsed.value_or(0);  // an unreadable code shows as 0, as the reader's out value
  }
  std::string text = std::string(kServerError) + std::to_string(returnCode);
  if (member != nullptr) text += std::string(kRawMember) + rawText;
  Log().Error(text);
  return false;
}

}  // namespace TolmarGM
