/*
 * Checks how objects and behaviours live in a world: the order of their life-cycle calls, deferred
 * destruction, references that go empty, singletons, and positions within a hierarchy. Awake runs
 * as soon as a behaviour joins an active object, while Start, Update and the removal of destroyed
 * objects wait for a frame, so the tests call Step between an action and its check.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/support/test_world.h"

using namespace engine;

namespace {

// Records the life-cycle calls it receives, in order.
struct Recorder : Behaviour {
  // Belongs to the test, and must be set before the behaviour is added to an active object,
  // because Awake already writes to it.
  std::vector<std::string>* calls = nullptr;
  std::string id;
  void Awake() override { calls->push_back(id + ".Awake"); }
  void Start() override { calls->push_back(id + ".Start"); }
  void Update() override { calls->push_back(id + ".Update"); }
  void OnEnable() override { calls->push_back(id + ".OnEnable"); }
  void OnDisable() override { calls->push_back(id + ".OnDisable"); }
  void OnDestroy() override { calls->push_back(id + ".OnDestroy"); }
};

struct Boss : Behaviour {
  // Shared by all tests of the process, so a test that uses it resets it first.
  inline static Ref<Boss> instance;
  bool registered = false;
  void Awake() override { registered = RegisterSingleton(this); }
};

TEST(ObjectTest, LifeCycleCallsComeInOrder) {
  test_support::TestWorld tw;
  std::vector<std::string> calls;
  auto r = std::make_unique<Recorder>();
  r->calls = &calls;
  r->id = "a";
  Object& o = tw->CreateObject("A");
  o.AddBehaviour(std::move(r));
  tw.Step(2);
  o.SetActive(false);
  o.SetActive(true);
  // Switching off and on again brings OnDisable and OnEnable but no second Awake or Start. Destroy
  // is followed by one more frame, which adds OnDisable and OnDestroy and no third Update.
  o.Destroy();
  tw.Step(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.Awake", "a.OnEnable", "a.Start", "a.Update", "a.Update", "a.OnDisable",
                                             "a.OnEnable", "a.OnDisable", "a.OnDestroy"}))
      << "an object waiting for destruction gets no more Updates";
}

TEST(ObjectTest, InactiveObjectsAwakeOnFirstActivation) {
  test_support::TestWorld tw;
  std::vector<std::string> calls;
  Object& parent = tw->CreateObject("P");
  parent.SetActive(false);
  // The child is put together outside the world and then adopted under an inactive parent, so even
  // Awake is held back until the parent becomes active.
  auto child = std::make_unique<Object>("C");
  auto r = std::make_unique<Recorder>();
  r->calls = &calls;
  r->id = "c";
  child->AddBehaviour(std::move(r));
  tw->Adopt(std::move(child), &parent);
  tw.Step(1);
  EXPECT_TRUE(calls.empty());
  parent.SetActive(true);
  tw.Step(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"c.Awake", "c.OnEnable", "c.Start", "c.Update"}));
}

TEST(ObjectTest, RefReadsEmptyOnceTheObjectIsGone) {
  test_support::TestWorld tw;
  Object& o = tw->CreateObject("Doomed");
  Ref<Object> ref = o.ref();
  o.Destroy();
  EXPECT_TRUE(ref) << "destruction waits for the end of the frame";
  EXPECT_TRUE(o.IsDestroyed());
  tw.Step(1);
  EXPECT_FALSE(ref);
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(tw->Find("Doomed"), nullptr);
}

TEST(ObjectTest, SingletonDuplicateDestroysItsObjectAndAStaleInstanceCountsAsNone) {
  test_support::TestWorld tw;
  Boss::instance.reset();
  Object& first = tw->CreateObject("First");
  Boss& a = first.AddBehaviour(std::make_unique<Boss>());
  Object& second = tw->CreateObject("Second");
  Boss& b = second.AddBehaviour(std::make_unique<Boss>());
  EXPECT_TRUE(a.registered);
  EXPECT_FALSE(b.registered);
  EXPECT_EQ(Boss::instance.get(), &a);
  // The duplicate's object goes away during this frame, so b.registered had to be read before it.
  tw.Step(1);
  EXPECT_EQ(tw->Find("Second"), nullptr);

  first.Destroy();
  tw.Step(1);
  // Nobody resets the instance here: the Ref reads empty because its object is gone, which frees
  // the place for the third Boss.
  EXPECT_FALSE(Boss::instance);
  Object& third = tw->CreateObject("Third");
  Boss& c = third.AddBehaviour(std::make_unique<Boss>());
  EXPECT_TRUE(c.registered);
  EXPECT_EQ(Boss::instance.get(), &c);
}

TEST(ObjectTest, ChildrenFollowTheirParentAndPathsFindThem) {
  test_support::TestWorld tw;
  Object& root = tw->CreateObject("Root");
  Object& child = root.AddChild(std::make_unique<Object>("Child"));
  Object& grand = child.AddChild(std::make_unique<Object>("Grand"));
  child.SetLocalPosition({1, 2});
  grand.SetLocalPosition({10, 0});
  root.SetPosition({5, 5});
  // World positions add up along the chain: (5, 5) + (1, 2) + (10, 0) = (16, 7).
  EXPECT_EQ(grand.Position(), (Vec2{16, 7}));
  EXPECT_EQ(tw->Find("Root/Child/Grand"), &grand);
  EXPECT_EQ(grand.Path(), "Root/Child/Grand");
  grand.SetPosition({0, 0});
  // Setting a world position works out the local one from the parent, which stands at (6, 7): (0,
  // 0) - (6, 7) = (-6, -7).
  EXPECT_EQ(grand.localPosition(), (Vec2{-6, -7}));
}

}  // namespace
