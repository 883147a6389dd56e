#pragma once
// Lists of rectangles to repaint, built from a process-wide pool of nodes so that
// an invalidation allocates nothing once the pool has warmed up. The pool has no
// lock: every list lives on the thread that owns the terminal windows.
#include <cstdint>

#include "platform/win32/WinTypes.h"
#include "platform/vcl/Graphics.h"

struct InvalidRectNode {
  InvalidRectNode* Next;
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
};

// Puts the rectangle in front of the list. Raises EOutOfMemory when the pool
// needs a block and none can be had (the list is then unchanged).
void AddRect(InvalidRectNode*& head, const TRect& rect);
// False on an empty list; else unlinks the first node, returns its rectangle and
// gives the node back to the pool.
bool PopRect(InvalidRectNode*& head, TRect& rect);
// False on an empty list; else the first node's rectangle, the list unchanged.
bool PeekRect(const InvalidRectNode* head, TRect& rect);
// The first node receives the union of all rectangles of the list and becomes
// the only one; the others go back to the pool.
void MergeRects(InvalidRectNode* head);
// Releases every block and empties the free list; runs at program end. Nodes
// still in lists must not be used afterwards.
void FreeRectPool();

// What the pool holds, for checks of its growth.
struct TRectPoolStats {
  int Blocks;
  int FreeNodes;
};
TRectPoolStats RectPoolStats();

constexpr int RectPoolBlockNodes = 200;
