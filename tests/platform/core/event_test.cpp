// Multicast events: snapshot at raise, removal by identity and by token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/runtime.h"

namespace Engine {
namespace {

// Checks what an event does when its handlers are added or removed between raises and in the
// middle of one. The handlers append to a shared trace or bump a counter, and the expected trace
// then shows which ran and in what order. Listeners hold bare pointers, so the trace and the event
// must outlive their use, and RemoveSelf needs the event pointer set.
struct Listener {
  std::vector<std::string>* trace;
  Event<int>* event = nullptr;
  void A(int v) { trace->push_back("A" + std::to_string(v)); }
  void B(int v) { trace->push_back("B" + std::to_string(v)); }
  void RemoveSelf(int v) {
    trace->push_back("self" + std::to_string(v));
    event->Remove(this, &Listener::RemoveSelf);
  }
};

TEST(Events, HandlerRemovingItselfRunsOnceAndNeverAgain) {
  std::vector<std::string> trace;
  Event<int> event;
  Listener l{&trace, &event};
  event.Add(&l, &Listener::RemoveSelf);
  event.Add(&l, &Listener::A);
  event.Invoke(1);
  event.Invoke(2);
  EXPECT_EQ(trace, (std::vector<std::string>{"self1", "A1", "A2"}));
}

TEST(Events, RemovalByIdentityLeavesOtherHandlersOfTheSameObject) {
  std::vector<std::string> trace;
  Event<int> event;
  Listener l{&trace}, other{&trace};
  event.Add(&l, &Listener::A);
  event.Add(&l, &Listener::B);
  event.Add(&other, &Listener::A);
  // The pair of object and method picks the entry, so l's B and other's A stay; the repeat finds
  // nothing and returns false.
  EXPECT_TRUE(event.Remove(&l, &Listener::A));
  EXPECT_FALSE(event.Remove(&l, &Listener::A));
  event.Invoke(7);
  EXPECT_EQ(trace, (std::vector<std::string>{"B7", "A7"}));
}

TEST(Events, LambdasAreRemovedByTokenAndAddedHandlersWaitForTheNextRaise) {
  std::vector<std::string> trace;
  Event<> event;
  // Captured by reference, because the token is assigned only after the first handler has been
  // built.
  EventToken second = 0;
  event.Add([&] {
    trace.push_back("first");
    event.Add([&] { trace.push_back("late"); });
    event.Remove(second);  // still runs in this raise: the snapshot was taken
  });
  second = event.Add([&] { trace.push_back("second"); });
  event.Invoke();
  // Runs "first" and the "late" added by the previous raise; the "late" added now would wait for a
  // third.
  event.Invoke();
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "first", "late"}));
}

TEST(Events, DestroyedComponentSubscriberIsNeverCalled) {
  Runtime rt;
  struct Subscriber : Component {
    int calls = 0;
    void OnRaise() { ++calls; }
  };
  Event<> event;
  auto& obj = rt.CreateObject("s");
  auto& sub = obj.AddComponent<Subscriber>();
  event.Add(&sub, &Subscriber::OnRaise);
  event.Invoke();
  EXPECT_EQ(sub.calls, 1);
  rt.Destroy(obj);
  rt.Step(0.1);
  event.Invoke();  // would be a use-after-free if the handler were kept
  EXPECT_EQ(event.Count(), 0u);
}

}  // namespace
}  // namespace Engine
