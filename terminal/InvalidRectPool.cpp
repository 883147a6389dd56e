/*
 * Keeps one process-wide free list of rectangle nodes, carved from blocks of RectPoolBlockNodes
 * nodes that are chained through g_blocks and are never freed one by one. Taking a node pulls it
 * off the free list and grows the pool by a whole block only when the list is empty. PopRect and
 * MergeRects push nodes back onto the list. FreeRectPool runs from a static object's destructor;
 * it deletes every block and forgets the free list.
 */
#include "terminal/InvalidRectPool.h"

#include <algorithm>
#include <new>

#include "platform/vcl/SysUtils.h"

namespace {

struct RectBlock {
  RectBlock* Next;
  InvalidRectNode Nodes[RectPoolBlockNodes];
};

// Plain pointers, constant-initialised, so lists may be used during static
// initialisation and destruction of other units.
RectBlock* g_blocks = nullptr;
InvalidRectNode* g_free = nullptr;

void AddRectBlock() {
  RectBlock* block = nullptr;
  try {
    block = new RectBlock;
  } catch (const std::bad_alloc&) {
    // The allocation failure becomes the library's out-of-memory exception. Nothing is linked yet,
    // so the pool and the caller's list stay as they were.
    throw EOutOfMemory();
  }
  block->Next = g_blocks;
  g_blocks = block;
  // Every node of the new block is pushed in turn, so after the loop the free list starts at the
  // block's last node.
  for (InvalidRectNode& node : block->Nodes) {
    node.Next = g_free;
    g_free = &node;
  }
}

InvalidRectNode* TakeRectNode() {
  if (g_free == nullptr) AddRectBlock();
  InvalidRectNode* node = g_free;
  g_free = node->Next;
  // Cleared so that a taken node never carries a free-list link into the caller's list.
  node->Next = nullptr;
  return node;
}

void ReleaseRectNode(InvalidRectNode* node) {
  node->Next = g_free;
  g_free = node;
}

struct PoolFinaliser {
  ~PoolFinaliser() { FreeRectPool(); }
} g_finaliser;

}  // namespace

void AddRect(InvalidRectNode*& head, const TRect& rect) {
  InvalidRectNode* node = TakeRectNode();
  node->Left = rect.Left;
  node->Top = rect.Top;
  node->Right = rect.Right;
  node->Bottom = rect.Bottom;
  node->Next = head;
  head = node;
}

bool PopRect(InvalidRectNode*& head, TRect& rect) {
  if (head == nullptr) return false;
  InvalidRectNode* node = head;
  head = node->Next;
  rect = TRect{node->Left, node->Top, node->Right, node->Bottom};
  ReleaseRectNode(node);
  return true;
}

bool PeekRect(const InvalidRectNode* head, TRect& rect) {
  if (head == nullptr) return false;
  rect = TRect{head->Left, head->Top, head->Right, head->Bottom};
  return true;
}

void MergeRects(InvalidRectNode* head) {
  if (head == nullptr) return;
  InvalidRectNode* node = head->Next;
  while (node != nullptr) {
    // Each other node widens the head to the union and is then released; e.g. head (1,1,5,2) and
    // node (3,0,8,1) give (1,0,8,2).
    head->Left = std::min(head->Left, node->Left);
    head->Top = std::min(head->Top, node->Top);
    head->Right = std::max(head->Right, node->Right);
    head->Bottom = std::max(head->Bottom, node->Bottom);
    InvalidRectNode* next = node->Next;
    ReleaseRectNode(node);
    node = next;
  }
  head->Next = nullptr;
}

void FreeRectPool() {
  while (g_blocks != nullptr) {
    RectBlock* next = g_blocks->Next;
    delete g_blocks;
    g_blocks = next;
  }
  g_free = nullptr;
}

TRectPoolStats RectPoolStats() {
  TRectPoolStats stats{0, 0};
  for (RectBlock* b = g_blocks; b != nullptr; b = b->Next) ++stats.Blocks;
  for (InvalidRectNode* n = g_free; n != nullptr; n = n->Next) ++stats.FreeNodes;
  return stats;
}
