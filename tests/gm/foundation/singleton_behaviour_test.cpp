// Singleton base: resolution, the one OnAwake(), and copies that remove themselves.
#include "gm/foundation/tolmar_utils/singleton_behaviour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/log.h"

namespace SingletonSample {

/// A singleton kind that records who got OnAwake().
class Keeper : public TolmarUtils::SingletonBehaviour<Keeper> {
 public:
  // Shared by every Keeper and living as long as the process, so names from one test would remain
  // for the next; SetUp clears the list for that reason.
  static inline std::vector<std::string> awakened;
  void OnAwake() override { awakened.push_back(Name()); }
};

}  // namespace SingletonSample

namespace {

using SingletonSample::Keeper;

constexpr const char* kMissing = "An instance of SingletonSample.Keeper is needed in the scene, but there is none.";

class SingletonBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override { Keeper::awakened.clear(); }
  // Declared before the runtime, so it is constructed first and destroyed last, and the capture is
  // alive for the runtime's whole life.
  Engine::LogCapture capture_;
  Engine::Runtime rt_;
};

TEST_F(SingletonBehaviourTest, SecondCopyDestroysItsOwnObjectWithoutOnAwake) {
  Keeper& first = rt_.CreateObject("first").AddComponent<Keeper>();
  rt_.CreateObject("second").AddComponent<Keeper>();
  // The second copy is looked up after a frame has run, not directly after its creation.
  rt_.Step(0.25);
  EXPECT_EQ(Keeper::Instance(), &first);
  EXPECT_EQ(rt_.Find("second"), nullptr);
  EXPECT_NE(rt_.Find("first"), nullptr);
  EXPECT_EQ(Keeper::awakened, std::vector<std::string>{"first"});
  EXPECT_TRUE(capture_.Texts(Engine::LogKind::Error).empty());
}

TEST_F(SingletonBehaviourTest, EarlierReadResolvesAndCreationDoesNotRepeatOnAwake) {
  Keeper* early = nullptr;
  {
    Engine::Runtime::CreationBatch batch(rt_);  // creation hooks wait until the batch closes
    rt_.CreateObject("only").AddComponent<Keeper>();
    early = Keeper::Instance();
  }
  EXPECT_NE(early, nullptr);
  // The batch has closed here and the waiting creation hooks have run. The pointer is unchanged
  // and the single recorded name shows that the early read and the creation hook together gave one
  // OnAwake().
  EXPECT_EQ(Keeper::Instance(), early);
  EXPECT_EQ(Keeper::awakened, std::vector<std::string>{"only"});
}

TEST_F(SingletonBehaviourTest, MissingInstanceIsReportedAndSearchedAgainLater) {
  // A failed lookup must not be remembered: it logs one error and returns null, and the component
  // added next is found by the same call.
  EXPECT_EQ(Keeper::Instance(), nullptr);
  EXPECT_EQ(capture_.Texts(Engine::LogKind::Error), std::vector<std::string>{kMissing});
  Keeper& a = rt_.CreateObject("a").AddComponent<Keeper>();
  EXPECT_EQ(Keeper::Instance(), &a);
  // The object is destroyed and a frame stepped before b is added; with a still alive, b would be
  // a second copy and remove itself.
  rt_.Destroy(a.GetGameObject());
  rt_.Step(0.25);
  Keeper& b = rt_.CreateObject("b").AddComponent<Keeper>();  // a is gone: b becomes the instance
  EXPECT_EQ(Keeper::Instance(), &b);
  EXPECT_EQ(Keeper::awakened, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
