// The process-wide dispatcher list: slots, reuse and trimming.
#include <gtest/gtest.h>

#include <memory>

#include "port/DispatcherList.h"
#include "port/support/TestDispatcher.h"

namespace {

// Tests the process-wide dispatcher list. Constructing a TestDispatcher takes the first empty slot
// as its DispatcherHandle, destroying it empties that slot, and empty slots are dropped only from
// the end. ListCount reads the count under TDispatcherListLock, the same lock the item lookups
// hold; the first test expects the list to be empty when it starts.
int ListCount() {
  TDispatcherListLock lock;
  return DispatcherListCount();
}

TEST(DispatcherList, NewDispatchersReuseTheFirstEmptySlot) {
  ASSERT_EQ(ListCount(), 0);
  auto first = std::make_unique<TestDispatcher>();
  auto second = std::make_unique<TestDispatcher>();
  EXPECT_EQ(first->DispatcherHandle, 0);
  EXPECT_EQ(second->DispatcherHandle, 1);

  first.reset();
  EXPECT_EQ(ListCount(), 2);  // an empty slot before a used one stays
  auto third = std::make_unique<TestDispatcher>();
  EXPECT_EQ(third->DispatcherHandle, 0);
  {
    TDispatcherListLock lock;
    EXPECT_EQ(DispatcherListItem(0), third.get());
    EXPECT_EQ(DispatcherListItem(1), second.get());
    EXPECT_EQ(DispatcherListItem(2), nullptr);
    // Indexes out of range on either side return nullptr.
    EXPECT_EQ(DispatcherListItem(-1), nullptr);
  }

  second.reset();
  EXPECT_EQ(ListCount(), 1);
  third.reset();
  EXPECT_EQ(ListCount(), 0);
}

TEST(DispatcherList, TrailingEmptySlotsAreDroppedTogether) {
  auto a = std::make_unique<TestDispatcher>();
  auto b = std::make_unique<TestDispatcher>();
  auto c = std::make_unique<TestDispatcher>();
  b.reset();
  EXPECT_EQ(ListCount(), 3);
  c.reset();  // slots 2 and the empty 1 go
  EXPECT_EQ(ListCount(), 1);
  a.reset();
  EXPECT_EQ(ListCount(), 0);
}

}  // namespace
