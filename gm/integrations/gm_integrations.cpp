/*
 * Hooks the integrations into the facade's factories and the engine's after-scene-load callback,
 * with a token that keeps repeated installs from registering twice.
 */
#include "gm/integrations/gm_integrations.h"

#include <cstdint>
#include <optional>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/integrations/tolmar_facebook/tol_facebook_controller.h"
#include "gm/integrations/tolmar_gm/idfa/tol_gm_idfa_controller.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "platform/core/runtime.h"

namespace TolmarGM::Integrations {

namespace {
std::optional<std::uint64_t> afterSceneLoadToken;
}  // namespace

void Install() {
  // Starting from the current set means only LiveTune is replaced.
  TolGmServiceFactories factories = TolGm::ServiceFactories();
  factories.LiveTune = [] { return TolGmLiveTune::Create(); };
  TolGm::SetServiceFactories(std::move(factories));
  if (!afterSceneLoadToken)
    afterSceneLoadToken = Engine::Runtime::RegisterAfterSceneLoad([] { RunStaticInitializations(); });
}

void RunStaticInitializations() {
  TolGmIDFAController::Initialize();
  TolmarFacebook::TolFacebookController::Initialize();
}

// Leaves afterSceneLoadToken set, so a later Install does not register the hook again.
void ResetForTests() {
  TolGmIDFAController::ResetForTests();
  TolmarFacebook::TolFacebookController::ResetForTests();
}

}  // namespace TolmarGM::Integrations
