#pragma once
/// Which request fields the tracker never stores or logs: the game's secret key under any
/// spelling a client might use ("secretKey", "secretkey", "secret_key", "SECRET-KEY": case and
/// separators aside) and any field named like a secret, a password or a token. The exchange log
/// keeps such a field by name only. A field the endpoint itself reads (a push token) is the
/// report, not a credential, and is kept.

#include <string_view>

#include "server/endpoint_table.h"

namespace Tracker {

/// True when the value of field `name`, sent to the endpoint of `rule` (null: unknown
/// endpoint), must not be stored or logged.
bool IsRedactedField(std::string_view name, const EndpointRule* rule);

}  // namespace Tracker
