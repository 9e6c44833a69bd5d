#pragma once
/// Plugging the device integrations into the GM library: the live-tuning service the facade
/// creates, and the two static initializations the engine runs once per process after the first
/// scene's objects are created (the tracking-authorization controller's remote variables, then
/// the Facebook SDK start).

namespace TolmarGM::Integrations {

/// Installs the live-tuning factory (keeping the facade's other factories) and registers the
/// after-first-scene-load initializations. Idempotent.
void Install();

/// The after-first-scene-load initializations; the first call in a process runs them, later
/// calls do nothing.
void RunStaticInitializations();

/// Forgets every integration's process-wide state, so the next runtime starts afresh (tests).
void ResetForTests();

}  // namespace TolmarGM::Integrations
