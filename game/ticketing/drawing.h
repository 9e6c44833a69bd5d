#pragma once
/// The pen of the ticket-drawing levels: a finger drag moves it over the drawable surfaces and
/// leaves a growing line trail.

#include <tuple>

#include "game/ticketing/surface_drag.h"
#include "platform/animation/line_renderer.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"

/// Moves `Damga` by the drag rule (SurfaceDrag) and trails a polyline on its own object: at most
/// one point per frame, added when the object stands more than `DistancePerPoint` from the last
/// point. Sampling runs before the drag, so a point records where the object stood at the end of
/// the previous frame. Every frame of a press that has not yet hit the surface hides `Tutorial`
/// and shows `penaltyButton`. Once the trail has passed 150 points one debug line is logged. The
/// trail is never cleared; no level event is raised here.
class Drawing : public Engine::Component {
 public:
  /// The trail count above which the debug line is written (once).
  static constexpr int kTutorialPointCount = 150;
  /// The debug line written at that count.
  static constexpr const char* kTutorialLine = "Burada tutoriali kapat butonu getir";

  /// Minimum distance (world units), strictly exceeded, from the last trail point to the object
  /// before a new point is added.
  float DistancePerPoint = 0.1f;

  /// Number of trail points (2 when created).
  int PointCount() const { return TotalPosition; }

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(Drawing, DistancePerPoint, Tutorial, penaltyButton, Damga)

 private:
  void DrawingMethod();
  void Moving();

  Engine::Ref<Engine::GameObject> Tutorial;
  Engine::Ref<Engine::GameObject> penaltyButton;
  Engine::Ref<Engine::GameObject> Damga;
  Engine::Ref<Engine::LineRenderer> line;
  Engine::Vector3 LastPoint{};
  int TotalPosition = 2;
  bool CLoseTutorialAlready = false;
  SurfaceDrag drag;
};
