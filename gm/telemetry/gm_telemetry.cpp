/*
 * Connects the telemetry services to the GM facade by registering creators for them.
 */
#include "gm/telemetry/gm_telemetry.h"

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/telemetry/tolmar_gm/tol_gm_player_progress.h"
#include "gm/telemetry/tolmar_gm/tol_gm_reporting.h"

namespace TolmarGM::Telemetry {

void Install() {
  // Start from the current set, because the whole set is handed back below.
  TolGmServiceFactories factories = TolGm::ServiceFactories();
  factories.Reporting = [] { return TolGmReporting::Create(); };
  factories.PlayerProgress = [](bool persistent) { return TolGmPlayerProgress::Create(persistent); };
  TolGm::SetServiceFactories(std::move(factories));
}

}  // namespace TolmarGM::Telemetry
