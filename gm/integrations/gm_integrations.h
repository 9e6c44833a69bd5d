#pragma once
/// Plugging the device integrations into the GM library: the live-tuning service the facade
/// creates, and the two static initializations the engine runs after the first scene's objects
/// are created: once per runtime, and so once per process of the game (the tracking-authorization
/// controller's remote variables, made once per process, then the Facebook SDK start).

namespace TolmarGM::Integrations {

/// Installs the live-tuning factory (keeping the facade's other factories) and registers the
/// after-first-scene-load initializations. Idempotent.
void Install();

/// The after-first-scene-load initializations (the engine's hook calls them once per runtime).
void RunStaticInitializations();

/// Forgets every integration's process-wide state, so the next runtime starts afresh (tests).
void ResetForTests();

}  // namespace TolmarGM::Integrations
