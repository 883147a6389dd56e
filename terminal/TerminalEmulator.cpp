/*
 * Keeps a process-wide list linking each terminal to its emulator, and the emulator's side of that
 * binding, its send path and its painting. RegisterTermEmuLink and UnregisterTermEmuLink edit the
 * list and call SetEmulator and SetTerminal on both objects. TAdTerminalEmulator::SetTerminal goes
 * through them unless BuiltIn is set. Painting turns the buffer's invalid rectangles, or the
 * canvas clip, into calls of a caller-supplied row painter over view rows.
 */
#include "terminal/TerminalEmulator.h"

#include <algorithm>

#include "platform/win32/Messages.h"
#include "terminal/AdTerminal.h"

// ---------------------------------------------------------------- TermEmuLinks

namespace {

// At most one link per terminal, since RegisterTermEmuLink ignores a terminal already listed, so
// FindLink's first match is the only one.
struct TermEmuLink {
  TermEmuLink* Next = nullptr;
  TAdCustomTerminal* Terminal = nullptr;
  TAdTerminalEmulator* Emulator = nullptr;
};

// Newest first, with a free list of spare nodes; released at program end
// without unbinding anything.
struct TermEmuLinkLists {
  TermEmuLink* links = nullptr;
  TermEmuLink* spare = nullptr;
  ~TermEmuLinkLists() {
    for (TermEmuLink* list : {links, spare})
      while (list) {
        TermEmuLink* next = list->Next;
        delete list;
        list = next;
      }
  }
};

// A function-local static, built on first use.
TermEmuLinkLists& Links() {
  static TermEmuLinkLists lists;
  return lists;
}

TermEmuLink* FindLink(TAdCustomTerminal* terminal) {
  for (TermEmuLink* l = Links().links; l; l = l->Next)
    if (l->Terminal == terminal) return l;
  return nullptr;
}

}  // namespace

// Returns without binding when the terminal already has a link, even one to another emulator.
void RegisterTermEmuLink(TAdCustomTerminal* terminal, TAdTerminalEmulator* emulator) {
  if (FindLink(terminal)) return;
  TermEmuLinkLists& lists = Links();
  // A spare node is reused before a new one is allocated.
  TermEmuLink* node = lists.spare;
  if (node)
    lists.spare = node->Next;
  else
    node = new TermEmuLink;
  node->Terminal = terminal;
  node->Emulator = emulator;
  node->Next = lists.links;
  lists.links = node;
  terminal->SetEmulator(emulator);
  emulator->SetTerminal(terminal);
}

void UnregisterTermEmuLink(TAdCustomTerminal* terminal, bool unbind) {
  TermEmuLinkLists& lists = Links();
  TAdTerminalEmulator* emulator = nullptr;
  // Walking the Next pointers by address unlinks the head and inner nodes alike.
  for (TermEmuLink** at = &lists.links; *at; at = &(*at)->Next) {
    if ((*at)->Terminal != terminal) continue;
    TermEmuLink* node = *at;
    *at = node->Next;
    emulator = node->Emulator;
    node->Next = lists.spare;
    lists.spare = node;
    break;
  }
  // Unbinds only when a link was found; an unlisted terminal is left as it is.
  if (unbind && emulator) {
    terminal->SetEmulator(nullptr);
    emulator->SetTerminal(nullptr);
  }
}

TAdTerminalEmulator* TermEmuLinkOf(TAdCustomTerminal* terminal) {
  TermEmuLink* l = FindLink(terminal);
  return l ? l->Emulator : nullptr;
}

// Counts live links; spare nodes are not included.
int TermEmuLinkCount() {
  int n = 0;
  for (TermEmuLink* l = Links().links; l; l = l->Next) ++n;
  return n;
}

// ---------------------------------------------------------------- emulator

TAdTerminalEmulator::TAdTerminalEmulator(TComponent* owner, std::unique_ptr<TAdTerminalBuffer> buffer)
    : TApdBaseComponent(owner), buffer_(std::move(buffer)), commandList_(std::make_unique<TAdEmuCommandList>(this)) {}

TAdTerminalEmulator::~TAdTerminalEmulator() { ReleaseTerminal(); }

// Only a non-built-in emulator unbinds through SetTerminal; the pointer is cleared in both cases.
void TAdTerminalEmulator::ReleaseTerminal() {
  if (!BuiltIn && terminal_) SetTerminal(nullptr);
  terminal_ = nullptr;
}

// A pending rectangle answers true and leaves the moved flag set; otherwise GetCursorMoved returns
// the flag and clears it, so a repeat call is false until the cursor moves again.
bool TAdTerminalEmulator::NeedsUpdate() {
  if (!buffer_) return false;
  if (buffer_->HasInvalidRect()) return true;
  return buffer_->GetCursorMoved();
}

void TAdTerminalEmulator::SetTerminal(TAdCustomTerminal* value) {
  if (value == terminal_) return;
  // terminal_ is cleared first, so the unbind's call back to SetTerminal(nullptr) meets value ==
  // terminal_ and returns.
  if (terminal_ && !BuiltIn) {
    TAdCustomTerminal* old = terminal_;
    terminal_ = nullptr;
    UnregisterTermEmuLink(old, true);
  }
  // Set before registering: RegisterTermEmuLink calls SetTerminal(value) back, which then returns
  // at the equality check.
  terminal_ = value;
  if (value && !BuiltIn) {
    TAdTerminalEmulator* current = value->Emulator();
    // A terminal bound elsewhere is unlinked first, because RegisterTermEmuLink would ignore it.
    if (current && current != this) UnregisterTermEmuLink(value, true);
    RegisterTermEmuLink(value, this);
  }
}

void TAdTerminalEmulator::SendChar(char ch, bool echo, TAdCharSource source) {
  if (!terminal_) return;
  // In half duplex the character is also fed through ProcessBlock; the port gets it only when
  // open.
  if (echo && terminal_->HalfDuplex) ProcessBlock(&ch, 1, source);
  TApdCustomComPort* port = terminal_->ComPort();
  if (port && port->Open()) port->SendChar(ch);
}

void TAdTerminalEmulator::BufferCursorMoved(TObject* sender, int row, int col) {
  TAdCustomTerminal* t = terminal_;
  if (!t) return;
  if (!t->UseLazyDisplay) PostMessage(t->Handle(), TM_REPAINT, 0, 1);
  if (t->FollowCursor()) t->ScrollToCursor();
  if (t->HideScrollbars()) {
    // The scroll bars are updated only when either flag changes.
    const bool pastRows = row > t->FullRows;
    const bool pastCols = col > t->FullCols;
    if (pastRows != t->CursorPastRows || pastCols != t->CursorPastCols) {
      t->CursorPastRows = pastRows;
      t->CursorPastCols = pastCols;
      t->UpdateScrollBars();
    }
  }
  if (t->OnCursorMoved) t->OnCursorMoved(sender, row, col);
}

void TAdTerminalEmulator::PaintInvalidRows(bool& refreshAll, const TPaintRowFn& paintRow) {
  TAdCustomTerminal* t = terminal_;
  TAdTerminalBuffer* b = Buffer();
  TRect r;
  // Only the rows in view paint: a scroll of the whole buffer names the scrollback
  // rows too, which a view on the display alone does not show.
  const int first = t->OriginRow, last = t->OriginRow + t->VisibleRows - 1;
  if (refreshAll) {
    refreshAll = false;
    // Every row shown, scrollback rows included.
    for (int row = first; row <= last; ++row) paintRow(row, 1, b->ColCount(), false);
    // Drains the list so the full refresh is not followed by partial repaints of the same rows.
    while (b->GetInvalidRect(r)) {
    }
    return;
  }
  // Unless the scrollback is frozen, rectangle rows shift by the scroll position and the bottom
  // grows by one: rows 3..3 with nPos 10 paint 13..14, then clip to first..last.
  const int v = t->VertScrollInfo.nPos;
  while (b->GetInvalidRect(r)) {
    int top = r.Top, bottom = r.Bottom;
    if (!t->FreezeScrollBack) {
      top += v;
      bottom += v + 1;
    }
    // The buffer's rectangles are in cells, whatever a row's line attribute.
    for (int row = std::max(top, first); row <= std::min(bottom, last); ++row) paintRow(row, r.Left, r.Right, true);
  }
}

void TAdTerminalEmulator::PaintClipRows(const TPaintRowFn& paintRow) {
  TAdCustomTerminal* t = terminal_;
  const TRect clip = t->Canvas()->ClipRect();
  if (clip.IsEmpty()) return;
  const int w = t->CharWidth(), h = t->CharHeight();
  // Pixels to cells: with w = 8, a clip of 16..40 gives columns 2..4 before OriginCol, using Right
  // - 1 as the clip's right edge is exclusive.
  const int left = clip.Left / w + t->OriginCol;
  const int right = (clip.Right - 1) / w + t->OriginCol;
  int top = clip.Top / h + t->OriginRow;
  int bottom = (clip.Bottom - 1) / h + t->OriginRow;
  if (!t->FreezeScrollBack) {
    top += t->VertScrollInfo.nPos;
    bottom += t->VertScrollInfo.nPos + 1;
  }
  for (int row = top; row <= bottom; ++row) paintRow(row, left, right, false);
}

void TAdTerminalEmulator::Notification(TComponent* component, TOperation operation) {
  // A removed terminal is dropped without unbinding; an inserted TAdTerminal is bound only while
  // none is.
  if (operation == opRemove && component == terminal_) terminal_ = nullptr;
  if (operation == opInsert && !terminal_)
    if (auto* t = dynamic_cast<TAdTerminal*>(component)) SetTerminal(t);
}
