/*
 * Tests the bit-set helpers behind tab stops. ResizeBits allocates, grows, shrinks and, at a count
 * of zero, frees a bit array and returns nullptr. SetBit, ClearBit and TestBit act on single
 * positions, and ClearAllBits wipes a given count. Each test reads a set back through SetBits as a
 * sorted list of positions.
 */
#include "terminal/TabStops.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tests every position below count with TestBit, so the result lists the set stops in ascending
// order.
std::vector<int> SetBits(const uint8_t* bits, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i)
    if (TestBit(bits, i)) out.push_back(i);
  return out;
}

TEST(TabStops, SetClearAndTestSingleBits) {
  uint8_t* bits = ResizeBits(nullptr, 0, 20);
  ASSERT_NE(bits, nullptr);
  EXPECT_TRUE(SetBits(bits, 20).empty());
  for (int i : {0, 7, 8, 19}) SetBit(bits, i);
  EXPECT_EQ(SetBits(bits, 20), (std::vector<int>{0, 7, 8, 19}));
  ClearBit(bits, 7);
  // Clearing a bit that was never set must leave its neighbours 8 and 19 alone.
  ClearBit(bits, 9);  // already clear
  EXPECT_EQ(SetBits(bits, 20), (std::vector<int>{0, 8, 19}));
  ClearAllBits(bits, 20);
  EXPECT_TRUE(SetBits(bits, 20).empty());
  bits = ResizeBits(bits, 20, 0);
  EXPECT_EQ(bits, nullptr);
}

TEST(TabStops, ResizeKeepsTheStopsBelowBothCounts) {
  struct Case {
    int from, to, then;  // then: a second size, 0 for none
    std::vector<int> set, want;
  } cases[] = {
      {80, 132, 0, {0, 8, 72, 79}, {0, 8, 72, 79}},
      {132, 80, 0, {0, 79, 80, 131}, {0, 79}},
      // The tail of a cut byte must not come back as stops when the set grows again.
      {132, 81, 132, {80, 81, 87, 88}, {80}},
      {0, 16, 0, {}, {}},
  };
  for (const Case& c : cases) {
    uint8_t* bits = ResizeBits(nullptr, 0, c.from);
    for (int i : c.set) SetBit(bits, i);
    bits = ResizeBits(bits, c.from, c.to);
    int count = c.to;
    // For the third case, 132 to 81 keeps only stop 80. Stop 81 is at index 81, past the new
    // count. Stop 87 shares a byte with 80, so growing back to 132 would show it if the cut byte's
    // tail were kept. Stop 88 is in a byte that was dropped.
    if (c.then != 0) bits = ResizeBits(bits, c.to, count = c.then);
    EXPECT_EQ(SetBits(bits, count), c.want) << c.from << " -> " << c.to;
    bits = ResizeBits(bits, count, 0);
  }
}

}  // namespace
