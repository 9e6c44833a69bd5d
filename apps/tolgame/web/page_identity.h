#pragma once
/// The browser install's identity: one id made at the first visit from the browser's
/// cryptographic random source (crypto.getRandomValues) and kept in the preference store, so
/// every visit after it (the store kept across reloads) is the same install. Natively the
/// device layer answers with the platform's own id; in a page every browser would otherwise
/// report the same built-in profile's id.

#include <string>

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

/// Preference key of the install id.
inline constexpr const char* kWebInstallIdKey = "webInstallId";

/// The stored install id, made and stored first when there is none (a version-4 UUID in
/// lower-case hex). When the GM library has stored no device id yet, the install id becomes
/// its device id, so the tracker sees one device per browser install.
std::string EnsureInstallId(Engine::Runtime& runtime);

}  // namespace TolGame
