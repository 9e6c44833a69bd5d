#pragma once
/// Plugging the device integrations into the GM library: the live-tuning service the facade
/// creates, and the two static initializations the runtime runs after its first scene's objects
/// are created, once (the tracking-authorization controller's remote variables, then the
/// Facebook SDK start).

namespace TolmarGM::Integrations {

/// Installs the live-tuning factory (keeping the facade's other factories) and registers the
/// after-first-scene-load initializations with the current runtime. Idempotent per runtime.
void Install();

/// The after-first-scene-load initializations (the engine's hook calls them once per runtime).
void RunStaticInitializations();

}  // namespace TolmarGM::Integrations
