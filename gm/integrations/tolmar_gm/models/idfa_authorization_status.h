#pragma once
/// The user's authorization of advertising tracking.

#include <cstdint>

namespace TolmarGM::Models {

/// Authorization status; NotNecessary wherever the platform has no such request.
enum class IDFAAuthorizationStatus : std::int32_t {
  NotNecessary = -1,
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

/// The status's name ("NotNecessary", ...), for logs and traces.
const char* ToString(IDFAAuthorizationStatus status);

}  // namespace TolmarGM::Models
