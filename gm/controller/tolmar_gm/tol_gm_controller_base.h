#pragma once
/// The GM controller: the one scene component through which a game hosts the GM library.
///
/// At creation it prepares the library (connectivity monitor, certificate check, run-time game
/// settings, the TolGm services); before its first frame it creates the install's configuration
/// and starts the handshake; afterwards it relays the application's pause, focus and quit, and
/// two library results (remote settings ready, client update required), as static events. It
/// also turns each quality level chosen by live tuning into a screen resolution.
///
/// The game id and the settings record are scene data; the secret key never is: it comes from
/// TolGmSecret (a file named by the host, or the environment). Without a key the controller
/// logs one error and the library stays uninitialized while the game plays on.

#include <memory>
#include <optional>
#include <tuple>

#include "gm/core/tolmar_gm/models/game_settings.h"
#include "gm/core/tolmar_gm/remote_settings/remote_variable.h"
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/foundation/tolmar_utils/singleton_behaviour.h"
#include "platform/core/event.h"
#include "platform/net/certificate_check.h"
#include "platform/serial/record_fields.h"

namespace TolmarGM {

/// All behaviour of the GM controller; a scene uses the concrete TolmarGames::TolGmController.
/// At most one lives at a time in a runtime, and it survives scene loads. Main thread only. The
/// static events and the initialized flag it raises are TolGmControllerRelay's (gm/core), which
/// the services below the controller subscribe to.
class TolGmControllerBase : public TolmarUtils::SingletonBehaviour<TolGmControllerBase>, public TolGmControllerRelay {
 public:
  /// Remote key of the switch that asks for tracking authorization once settings are ready.
  static constexpr const char* IdfaAuthenticationOnInitializeKey = "idfaAuthenticationOnInitialize";

  /// Whether the server's minimum client version is above the running one; none (with an
  /// error) before the handshake has succeeded.
  std::optional<bool> IsUpdateRequired();

  /// The process-wide certificate check: a peer is accepted exactly when verification found
  /// no error (a failed peer is refused by the net layer whatever this answers).
  static bool RemoteCertificateValidationCallback(Engine::CertificateVerdict verdict);

  /// Remote switch "idfaAuthenticationOnInitialize" (default true); null before creation.
  const RemoteSettings::RemoteBool* IdfaAuthenticationOnInitialize() const {
    return _idfaAuthenticationOnInitialize.get();
  }

  /// True from creation until one physics-step length of real time has passed.
  bool IsFirstFrame() const { return _firstFrame; }

  /// The controller's logger; named after the concrete class at creation.
  TolmarLog::TolLog Log{"TolGmControllerBase", TolmarLog::DebugLevels::Debug};

  /// The singleton's creation hook: the creation steps.
  void OnAwake() override;
  void OnDestroy() override;
  /// Before the first frame: configuration and handshake.
  void Start() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool focused) override;
  void OnApplicationQuit() override;
  /// Live tuning applied a level 1..10: the screen becomes (level + 8) / 18 of the initial size.
  virtual void OnQualitySettingsApplied(int qualitySetting);

  /// Scene-file fields: the game id and the settings record (never the secret key).
  static constexpr auto SceneFields() {
    return std::tuple{Engine::Field{"gameId", &TolGmControllerBase::_gameId},
                      Engine::Field{"gameSettings", &TolGmControllerBase::_gameSettings}};
  }

 protected:
  /// The game's id at the tracker (scene data).
  int _gameId = 0;
  /// Store id and progress flags (scene data).
  Models::GameSettings _gameSettings;
  bool _firstFrame = false;

 private:
  void FollowUp();
  void RaiseIfUpdateRequired();

  std::unique_ptr<RemoteSettings::RemoteBool> _idfaAuthenticationOnInitialize;
  Engine::EventToken _qualityToken = 0;
  bool _subscribedToLiveTune = false;
};

}  // namespace TolmarGM
