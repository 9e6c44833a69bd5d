#pragma once
/// Plugging the telemetry services into the GM library: the facade's constructor creates the
/// reporting service (which creates the session reporting) and the player-progress service
/// through the factories installed here.

namespace TolmarGM::Telemetry {

/// Installs the reporting and player-progress factories, keeping the facade's other factories.
/// Call before the GM controller constructs the facade; idempotent.
void Install();

}  // namespace TolmarGM::Telemetry
