// The one test of who counts as a road user (an accident or near miss is about one) and who
// as a vehicle (what runs a pedestrian over); three controllers used to spell these out.

#include <gtest/gtest.h>

#include "game/traffic/road/road_tags.h"
#include "platform/core/runtime.h"

namespace {

TEST(RoadTags, RoadUsersAndVehiclesByTag) {
  struct Case {
    const char* tag;
    bool roadUser;
    bool vehicle;
  };
  const Case cases[] = {
      {"Car", true, true},   {"Bulldozer", true, true},    {"Pedestrian", true, false}, {"Untagged", false, false},
      {"car", false, false}, {"MainCamera", false, false}, {"CarPark", false, false},   {"", false, false},
  };
  Engine::Runtime runtime;
  for (const auto& c : cases) {
    Engine::GameObject& object = runtime.CreateObject("Road user");
    object.SetTag(c.tag);
    EXPECT_EQ(Traffic::IsRoadUser(object), c.roadUser) << c.tag;
    EXPECT_EQ(Traffic::IsVehicle(object), c.vehicle) << c.tag;
  }
}

}  // namespace
