/*
 * Tests how a TComponent owner keeps the list of the components it owns and broadcasts insertions
 * and removals through Notification. Recorder writes every notice into a vector the test shares
 * and drops its Ref when that component is removed, so the tests read the log for the order of
 * calls and the Refs for the clearing. Inspector and the Tagged classes check that an insertion is
 * announced only after the most derived constructor has run. Other tests cover destruction order,
 * the csDestroying and csLoading flags, case-insensitive FindComponent and the base Assign
 * refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace {

// Records every notification it gets as "<receiver>:<+|-><component>", and
// clears its reference to another component when that one is removed.
class Recorder : public TComponent {
 public:
  // freed, when given, receives the name in the destructor, which lets a test read the order in
  // which components were destroyed.
  Recorder(TComponent* owner, const String& name, std::vector<std::string>* log,
           std::vector<std::string>* freed = nullptr)
      : TComponent(owner), log_(log), freed_(freed) {
    SetName(name);
  }
  // A derived destructor runs before TComponent's, so the name is recorded before the base part
  // leaves its owner.
  ~Recorder() override {
    if (freed_ != nullptr) freed_->push_back(Name());
  }
  TComponent* Ref = nullptr;
  uint32_t StateSeenByLoaded = 0;

  // The state is read after the base Loaded, so it shows which flags the base had already cleared.
  void Loaded() override {
    TComponent::Loaded();
    StateSeenByLoaded = ComponentState();
  }

 protected:
  // Example: form told of c's insertion logs "form:+c". Clearing Ref on removal is what the
  // reference test checks.
  void Notification(TComponent* c, TOperation op) override {
    log_->push_back(Name() + ":" + (op == opInsert ? "+" : "-") + c->Name());
    if (op == opRemove && c == Ref) Ref = nullptr;
  }

 private:
  std::vector<std::string>* log_;
  std::vector<std::string>* freed_;
};

// The expected log shows the owner told first, then a and b, then c itself, which by then has been
// appended as the third listed component.
TEST(ComponentOwnership, InsertTellsTheOwnerThenEveryOwnedComponentInCreationOrder) {
  std::vector<std::string> log;
  Recorder form(nullptr, "form", &log);
  auto* a = new Recorder(&form, "a", &log);
  auto* b = new Recorder(&form, "b", &log);
  log.clear();
  auto* c = new Recorder(nullptr, "c", &log);
  form.InsertComponent(c);
  EXPECT_EQ(log, (std::vector<std::string>{"form:+c", "a:+c", "b:+c", "c:+c"}));
  EXPECT_EQ(c->Owner(), &form);
  ASSERT_EQ(form.ComponentCount(), 3);
  EXPECT_EQ(form.Components(0), a);
  EXPECT_EQ(form.Components(1), b);
  EXPECT_EQ(form.Components(2), c);
}

TEST(ComponentOwnership, RemovingAComponentClearsTheReferencesOthersHoldToIt) {
  std::vector<std::string> log;
  Recorder form(nullptr, "form", &log);
  auto* port = new Recorder(&form, "port", &log);
  auto* terminal = new Recorder(&form, "terminal", &log);
  auto* lights = new Recorder(&form, "lights", &log);
  terminal->Ref = port;
  lights->Ref = port;
  log.clear();

  // A plain delete without any owner call: the base destructor removes port from form and tells
  // the rest.
  delete port;
  EXPECT_EQ(terminal->Ref, nullptr);
  EXPECT_EQ(lights->Ref, nullptr);
  // The destroyed one is still listed while the others are told, but it is
  // already down to its base part and records nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"form:-port", "terminal:-port", "lights:-port"}));
  ASSERT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.Components(0), terminal);

  // An explicit removal leaves the component alive and ownerless.
  lights->Ref = terminal;
  // lights is told and clears its Ref. terminal is not freed, so the test deletes it itself.
  form.RemoveComponent(terminal);
  EXPECT_EQ(lights->Ref, nullptr);
  EXPECT_EQ(terminal->Owner(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 1);
  delete terminal;
}

TEST(ComponentOwnership, MovingToAnotherOwnerRemovesItFromTheFirst) {
  std::vector<std::string> log;
  Recorder first(nullptr, "first", &log);
  Recorder second(nullptr, "second", &log);
  auto* c = new Recorder(&first, "c", &log);
  log.clear();
  // The log shows the removal from first (first, then c) before the insertion into second (second,
  // then c); c hears of itself both times.
  second.InsertComponent(c);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first:-c", "c:-c", "second:+c", "c:+c"}));
}

// A component whose own part is set by its constructor, and one more derived.
class Tagged : public Recorder {
 public:
  // Tag is set only once Tagged's constructor runs, so a notice sent earlier would find no Tagged
  // object.
  Tagged(TComponent* owner, const String& name, std::vector<std::string>* log)
      : Recorder(owner, name, log), Tag("whole") {}
  std::string Tag;
};

// One more derived level, so the notice has to wait past Tagged's constructor too.
class TaggedTwice : public Tagged {
 public:
  using Tagged::Tagged;
};

// Records, for every insertion it hears of, what the inserted component looked like.
class Inspector : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<std::string> Seen;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    if (op != opInsert || c == this) return;
    // While only a base part is constructed, the dynamic_cast to Tagged gives null, which would be
    // logged as "unfinished".
    auto* tagged = dynamic_cast<Tagged*>(c);
    Seen.push_back(c->Name() + ":" + (tagged ? tagged->Tag : "unfinished"));
  }
};

TEST(ComponentOwnership, AnInsertionIsToldOnceTheComponentIsWhole) {
  std::vector<std::string> log;
  Recorder form(nullptr, "form", &log);
  auto* inspector = NewComponent<Inspector>(&form);
  log.clear();
  NewComponent<Tagged>(&form, "a", &log);
  NewComponent<TaggedTwice>(&form, "b", &log);
  EXPECT_EQ(inspector->Seen, (std::vector<std::string>{"a:whole", "b:whole"}));
  // inspector writes to Seen, not to log, so log holds form, a and the component just made.
  EXPECT_EQ(log, (std::vector<std::string>{"form:+a", "a:+a", "form:+b", "a:+b", "b:+b"}));

  // Made without NewComponent it is listed at once and told by AfterConstruction, once.
  auto* c = new Tagged(&form, "c", &log);
  EXPECT_EQ(form.Components(form.ComponentCount() - 1), c);
  EXPECT_EQ(inspector->Seen.size(), 2u);
  // Called twice, yet Seen grows by one: the second call sends no further notice.
  c->AfterConstruction();
  c->AfterConstruction();
  EXPECT_EQ(inspector->Seen, (std::vector<std::string>{"a:whole", "b:whole", "c:whole"}));
}

TEST(ComponentOwnership, OwnerFreesItsComponentsNewestFirstAndEachSeesTheNewerGo) {
  std::vector<std::string> log, freed;
  auto* form = new Recorder(nullptr, "form", &log, &freed);
  auto* a = new Recorder(form, "a", &log, &freed);
  new Recorder(form, "b", &log, &freed);
  auto* c = new Recorder(form, "c", &log, &freed);
  a->Ref = c;
  log.clear();
  // form's entry comes first because Recorder's destructor body runs before TComponent's, which
  // then frees c, b and a, newest first. Only components still present hear each one go, so nobody
  // logs a's removal.
  delete form;
  EXPECT_EQ(freed, (std::vector<std::string>{"form", "c", "b", "a"}));
  // a heard of c and b going while it was still whole.
  EXPECT_EQ(log, (std::vector<std::string>{"a:-c", "b:-c", "a:-b"}));
}

TEST(ComponentOwnership, ComponentsFreedByTheirOwnerAreMarkedDestroyingBeforeTheirDestructorRuns) {
  struct Watcher : TComponent {
    using TComponent::TComponent;
    // Owner() is read here, so the owner has to stay reachable while it frees its components.
    ~Watcher() override {
      *ownerDestroying = (Owner()->ComponentState() & csDestroying) != 0;
      *selfDestroying = (ComponentState() & csDestroying) != 0;
    }
    bool* ownerDestroying = nullptr;
    bool* selfDestroying = nullptr;
  };
  bool ownerSeen = false, selfSeen = false;
  auto* owner = new TComponent(nullptr);
  auto* w = new Watcher(owner);
  w->ownerDestroying = &ownerSeen;
  w->selfDestroying = &selfSeen;
  delete owner;
  EXPECT_TRUE(ownerSeen);
  EXPECT_TRUE(selfSeen);
}

// FindComponent searches only components form owns; Stranger has no owner, and the empty name
// matches nothing.
TEST(ComponentOwnership, FindComponentIgnoresCaseAndFindsOnlyOwnedOnes) {
  std::vector<std::string> log;
  Recorder form(nullptr, "form", &log);
  auto* port = new Recorder(&form, "ApdComPort1", &log);
  Recorder stranger(nullptr, "Stranger", &log);
  EXPECT_EQ(form.FindComponent("apdcomport1"), port);
  EXPECT_EQ(form.FindComponent("APDCOMPORT1"), port);
  EXPECT_EQ(form.FindComponent("Stranger"), nullptr);
  EXPECT_EQ(form.FindComponent(""), nullptr);
}

// SetLoading(true) sets both csLoading and csReading. StateSeenByLoaded shows csLoading already
// gone after the base Loaded, and SetLoading(false) clears both flags without Loaded.
TEST(ComponentLoading, SetLoadingMarksTheComponentAndLoadedClearsTheMark) {
  std::vector<std::string> log;
  Recorder c(nullptr, "c", &log);
  c.SetLoading(true);
  EXPECT_EQ(c.ComponentState() & (csLoading | csReading), csLoading | csReading);
  c.Loaded();
  EXPECT_EQ(c.StateSeenByLoaded & csLoading, 0u);
  EXPECT_EQ(c.ComponentState() & (csLoading | csReading), 0u);

  c.SetLoading(true);
  c.SetLoading(false);
  EXPECT_EQ(c.ComponentState() & (csLoading | csReading), 0u);
}

// The message carries the class name of each side. Assign from nullptr raises the same error type.
TEST(PersistentAssign, TheBaseRefusesWithAConvertErrorNamingBothClasses) {
  TComponent a(nullptr), b(nullptr);
  try {
    a.Assign(&b);
    FAIL() << "Assign did not raise";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TComponent to a TComponent.");
    EXPECT_EQ(e.ClassName(), "EConvertError");
  }
  EXPECT_THROW(a.Assign(nullptr), EConvertError);
}

}  // namespace
