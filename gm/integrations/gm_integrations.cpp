/*
 * Hooks the live-tuning factory into the GM facade and queues the static initializations on the
 * current runtime, which later calls them back through RunStaticInitializations.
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
// Whether Install registered the initializations with a runtime (Runtime::State).
struct Installed {
  std::optional<std::uint64_t> afterSceneLoadToken;
};
}  // namespace

void Install() {
  TolGmServiceFactories factories = TolGm::ServiceFactories();
  factories.LiveTune = [] { return TolGmLiveTune::Create(); };
  TolGm::SetServiceFactories(std::move(factories));
  Engine::Runtime& runtime = Engine::Runtime::Current();
  Installed& installed = runtime.State<Installed>();
  // The token sits in the runtime's own state, so a second Install there adds no second hook,
  // while another runtime gets its own.
  if (!installed.afterSceneLoadToken)
    installed.afterSceneLoadToken = runtime.RegisterAfterSceneLoad([] { RunStaticInitializations(); });
}

void RunStaticInitializations() {
  // Goes first because the Facebook start may query this controller at once.
  TolGmIDFAController::Initialize();
  TolmarFacebook::TolFacebookController::Initialize();
}

}  // namespace TolmarGM::Integrations
