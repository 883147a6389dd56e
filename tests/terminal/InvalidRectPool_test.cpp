/*
 * Exercises a pooled, singly linked list of invalid rectangles. AddRect pushes a node at the head,
 * taking it from a free list shared by every list, and adds a whole block of RectPoolBlockNodes
 * nodes when that free list runs dry. PopRect and MergeRects give nodes back to the free list, and
 * FreeRectPool drops every block. The pool persists between tests, so the counts are checked
 * against the stats read at the start.
 */
#include "terminal/InvalidRectPool.h"

#include <gtest/gtest.h>

namespace {

TEST(InvalidRectPool, MergeLeavesOneNodeWithTheUnion) {
  InvalidRectNode* head = nullptr;
  AddRect(head, TRect{2, 3, 4, 5});
  AddRect(head, TRect{1, 7, 3, 9});
  AddRect(head, TRect{6, 1, 6, 2});
  const int freeBefore = RectPoolStats().FreeNodes;
  // Merging keeps one node holding the bounds of all three rectangles, with left and top the
  // smallest and right and bottom the largest: {1, 1, 6, 9}. The other two nodes return to the
  // free list.
  MergeRects(head);
  EXPECT_EQ(head->Next, nullptr);
  EXPECT_EQ(RectPoolStats().FreeNodes, freeBefore + 2);
  TRect r;
  ASSERT_TRUE(PopRect(head, r));
  EXPECT_EQ(r, (TRect{1, 1, 6, 9}));
  EXPECT_EQ(head, nullptr);
  EXPECT_FALSE(PopRect(head, r));
  MergeRects(head);  // an empty list stays empty
  EXPECT_EQ(head, nullptr);
}

TEST(InvalidRectPool, AddPutsInFrontAndPeekLeavesTheList) {
  InvalidRectNode* head = nullptr;
  TRect r;
  // Peek fails on an empty list. On a non-empty list it returns the newest rectangle and leaves it
  // in place.
  EXPECT_FALSE(PeekRect(head, r));
  AddRect(head, TRect{1, 1, 1, 1});
  AddRect(head, TRect{2, 2, 2, 2});
  ASSERT_TRUE(PeekRect(head, r));
  EXPECT_EQ(r, (TRect{2, 2, 2, 2}));
  ASSERT_TRUE(PopRect(head, r));
  EXPECT_EQ(r, (TRect{2, 2, 2, 2}));
  ASSERT_TRUE(PopRect(head, r));
  EXPECT_EQ(r, (TRect{1, 1, 1, 1}));
  EXPECT_EQ(head, nullptr);
}

TEST(InvalidRectPool, GrowsByWholeBlocksAndReusesReleasedNodes) {
  const TRectPoolStats start = RectPoolStats();
  InvalidRectNode* head = nullptr;
  // Use up every free node, then one more: that one needs a new block.
  for (int i = 0; i < start.FreeNodes; ++i) AddRect(head, TRect{i, i, i, i});
  EXPECT_EQ(RectPoolStats().Blocks, start.Blocks);
  // This node is one more than the free nodes, so one new block is added and all but one of its
  // nodes stay free.
  AddRect(head, TRect{-1, -1, -1, -1});
  EXPECT_EQ(RectPoolStats().Blocks, start.Blocks + 1);
  EXPECT_EQ(RectPoolStats().FreeNodes, RectPoolBlockNodes - 1);

  TRect r;
  int popped = 0;
  while (PopRect(head, r)) ++popped;
  EXPECT_EQ(popped, start.FreeNodes + 1);
  // Popping returns every node, so the free count grows by exactly one block.
  EXPECT_EQ(RectPoolStats().FreeNodes, start.FreeNodes + RectPoolBlockNodes);

  // Warmed up: another burst takes nodes from the free list only.
  for (int i = 0; i < RectPoolBlockNodes; ++i) AddRect(head, TRect{i, 0, i, 0});
  EXPECT_EQ(RectPoolStats().Blocks, start.Blocks + 1);
  while (PopRect(head, r)) {
  }
}

TEST(InvalidRectPool, FreeReleasesEveryBlockAndThePoolStartsAgain) {
  InvalidRectNode* head = nullptr;
  AddRect(head, TRect{1, 2, 3, 4});
  TRect r;
  PopRect(head, r);
  // After freeing, the pool has no blocks and no free nodes, and the next Add allocates a single
  // block.
  FreeRectPool();
  EXPECT_EQ(RectPoolStats().Blocks, 0);
  EXPECT_EQ(RectPoolStats().FreeNodes, 0);
  AddRect(head, TRect{5, 6, 7, 8});
  EXPECT_EQ(RectPoolStats().Blocks, 1);
  ASSERT_TRUE(PopRect(head, r));
  EXPECT_EQ(r, (TRect{5, 6, 7, 8}));
}

}  // namespace
