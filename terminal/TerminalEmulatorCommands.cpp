// The command executor of the emulator base.
#include <algorithm>

#include "platform/vcl/Beep.h"
#include "platform/vcl/Dialogs.h"
#include "terminal/AdTerminal.h"
#include "terminal/TerminalEmulator.h"

namespace {

// The four actions of an attribute group: add, only, remove, invert.
uint8_t AttrAction(uint8_t current, uint8_t attr, int action) {
  // Any action above 2 inverts. Example with current Bold|Underline and attr Underline: add keeps
  // both, only gives Underline, remove leaves Bold, and invert leaves Bold.
  switch (action) {
    case 0: return static_cast<uint8_t>(current | attr);
    case 1: return attr;
    case 2: return static_cast<uint8_t>(current & ~attr);
    default: return static_cast<uint8_t>(current ^ attr);
  }
}

}  // namespace

// Every attribute command ends here; the buffer applies the value to the characters written after
// it.
void TAdTerminalEmulator::SetAttrs(uint8_t attrs) { buffer_->SetCharAttrs(attrs); }

// Without a terminal or port nothing is sent, and among the terminals on one port only the primary
// one sends.
void TAdTerminalEmulator::Reply(const AnsiString& text) {
  TAdCustomTerminal* t = terminal_;
  if (!t || !t->ComPort() || t->ComPort()->PrimaryTerminal != t) return;
  t->SendReply(text);
}

// A UTF-16 surrogate half cannot stand for a character by itself, so it becomes '?' without asking
// the platform. A negative result from the platform also becomes '?'.
char TAdTerminalEmulator::KeyToAnsi(WideChar key) {
  const int byte = (key >= 0xD800 && key <= 0xDFFF) ? -1 : platform::AnsiFromCodePoint(key);
  return static_cast<char>(byte < 0 ? '?' : byte);
}

// Commands run in list order with their own parameters. The count is read once, before the first
// command runs, and a null list does nothing.
void TAdTerminalEmulator::ExecuteCommandList(TAdEmuCommandList* list) {
  if (!list) return;
  const int n = list->Count();
  for (int i = 0; i < n; ++i) ExecuteTerminalCommand(list->Items(i)->Command, list->Items(i)->Params());
}

// Commands outside 0..kEmuCommandCount-1, or a missing buffer, are ignored. The attribute commands
// are taken as four per attribute, in the order add, only, remove, invert. Example: ecAddBold + 6
// is group 1 (Underline) with action 2, remove.
void TAdTerminalEmulator::ExecuteTerminalCommand(TAdEmuCommand command, const TAdEmuCommandParams* p) {
  TAdTerminalBuffer* b = buffer_.get();
  if (!b || command < 0 || command >= kEmuCommandCount) return;
  TAdCustomTerminal* t = terminal_;
  const int c = command;
  if (c >= ecAddBold && c <= ecInvertInvisible) {
    static constexpr uint8_t groups[] = {Bold, Underline, Strikethrough, Blink, Reverse, Invisible};
    const int g = (c - ecAddBold) / 4, action = (c - ecAddBold) % 4;
    // For only, the current attributes are not read, so the result is that attribute alone.
    SetAttrs(AttrAction(action == 1 ? 0 : b->GetCharAttrs(), groups[g], action));
    return;
  }
  switch (command) {
    case ecNone: break;
    case ecBell: MessageBeep(MB_ICONINFORMATION); break;
    case ecBackspace: b->DoBackspace(); break;
    case ecTabHorz: b->DoHorzTab(); break;
    case ecLF: b->DoLineFeed(); break;
    case ecCR: b->DoCarriageReturn(); break;
    case ecBackTabHorz: b->DoBackHorzTab(); break;
    case ecCursorDown: b->MoveCursorDown(GetBoolParam(p, "Scroll", 0, false)); break;
    case ecCursorLeft:
    case ecCursorRight: {
      // Scroll is read at position 1 and Wrap at position 0, both false by default.
      const bool scroll = GetBoolParam(p, "Scroll", 1, false);
      const bool wrap = GetBoolParam(p, "Wrap", 0, false);
      if (command == ecCursorLeft)
        b->MoveCursorLeft(wrap, scroll);
      else
        b->MoveCursorRight(wrap, scroll);
      break;
    }
    case ecCursorUp: b->MoveCursorUp(GetBoolParam(p, "Scroll", 0, false)); break;
    case ecCursorPos: {
      // Col is read at position 1 and Row at position 0, both defaulting to 1, so a bare command
      // homes the cursor.
      const int col = GetIntegerParam(p, "Col", 1, 1);
      const int row = GetIntegerParam(p, "Row", 0, 1);
      b->SetCursorPosition(row, col);
      break;
    }
    case ecDeleteChars: b->DeleteChars(GetIntegerParam(p, "Count", 0, 1)); break;
    case ecDeleteLines: b->DeleteLines(GetIntegerParam(p, "Count", 0, 1)); break;
    case ecInsertChars: b->InsertChars(GetIntegerParam(p, "Count", 0, 1)); break;
    case ecInsertLines: b->InsertLines(GetIntegerParam(p, "Count", 0, 1)); break;
    case ecEraseAll: b->EraseAll(); break;
    case ecEraseChars: b->EraseChars(GetIntegerParam(p, "Count", 0, 1)); break;
    case ecEraseFromBOW: b->EraseFromBOW(); break;
    case ecEraseFromBOL: b->EraseFromBOL(); break;
    case ecEraseLine: b->EraseLine(); break;
    case ecEraseScreen: b->EraseScreen(); break;
    case ecEraseToEOL: b->EraseToEOL(); break;
    case ecEraseToEOW: b->EraseToEOW(); break;
    case ecSetHorzTabStop: b->SetHorzTabStop(); break;
    case ecClearHorzTabStop: b->ClearHorzTabStop(); break;
    case ecClearVertTabStop: b->ClearVertTabStop(); break;
    case ecClearAllHorzTabStops: b->ClearAllHorzTabStops(); break;
    case ecSetVertTabStop: b->SetVertTabStop(); break;
    case ecClearAllVertTabStops: b->ClearAllVertTabStops(); break;
    case ecSetScrollRegion: {
      // Bottom is read at position 1 and Top at position 0.
      const int bottom = GetIntegerParam(p, "Bottom", 1, 1);
      const int top = GetIntegerParam(p, "Top", 0, 1);
      b->SetScrollRegion(top, bottom);
      break;
    }
    case ecTabVert: b->DoVertTab(); break;
    case ecBackTabVert: b->DoBackVertTab(); break;
    case ecBackColor: {
      b->SetBackColor(GetColorParam(p, "Color", 0, 0));
      // With Persistent, which is on by default, the terminal's own color follows the buffer's.
      // Without a terminal, only the buffer changes.
      if (GetBoolParam(p, "Persistent", 1, true) && t) t->SetColor(b->BackColor());
      break;
    }
    case ecForeColor: {
      b->SetForeColor(GetColorParam(p, "Color", 0, 0xC0C0C0));
      if (GetBoolParam(p, "Persistent", 1, true) && t) t->Font()->SetColor(b->ForeColor());
      break;
    }
    case ecAbsAddress: b->UseAbsAddress = true; break;
    case ecNoAbsAddress: b->UseAbsAddress = false; break;
    case ecAutoWrap: b->UseAutoWrap = true; break;
    case ecNoAutoWrap: b->UseAutoWrap = false; break;
    case ecAutoWrapDelay: b->UseAutoWrapDelay = true; break;
    case ecNoAutoWrapDelay: b->UseAutoWrapDelay = false; break;
    case ecInsertMode: b->UseInsertMode = true; break;
    case ecNoInsertMode: b->UseInsertMode = false; break;
    case ecNewLineMode: b->UseNewLineMode = true; break;
    case ecNoNewLineMode: b->UseNewLineMode = false; break;
    case ecScrollRegion: b->SetUseScrollRegion(true); break;
    case ecNoScrollRegion: b->SetUseScrollRegion(false); break;
    // Bit i is set from the flag at position i, and every attribute is replaced, unlike the group
    // commands. Example: Bold and Blink true give bits 0 and 3, a value of 9.
    case ecSetCharAttr: {
      static const char* names[] = {"Bold", "Underline", "Strikethrough", "Blink", "Reverse", "Invisible", "Selected"};
      uint8_t attrs = 0;
      for (int i = 0; i < 7; ++i)
        if (GetBoolParam(p, names[i], i, false)) attrs |= static_cast<uint8_t>(1 << i);
      SetAttrs(attrs);
      break;
    }
    // The Selected group keeps its members in their own order.
    case ecAddSelected: SetAttrs(static_cast<uint8_t>(b->GetCharAttrs() | Selected)); break;
    case ecRemoveSelected: SetAttrs(Selected); break;
    case ecSelectedOnly: SetAttrs(static_cast<uint8_t>(b->GetCharAttrs() & ~Selected)); break;
    case ecInvertSelected: SetAttrs(static_cast<uint8_t>(b->GetCharAttrs() ^ Selected)); break;
    case ecRemoveAllAttr: SetAttrs(0); break;
    // Every attribute is cleared, but Selected is kept if it was set.
    case ecRemoveAllAttrIgnoreSelect: SetAttrs((b->GetCharAttrs() & Selected) ? Selected : 0); break;
    case ecClearAndHome:
      b->EraseScreen();
      b->SetCursorPosition(1, 1);
      break;
    case ecHome: b->SetCursorPosition(1, 1); break;
    // Positions start at 1, so ColCount is the last column and RowCount the last row.
    case ecCursorEOL: b->SetCursorCol(b->ColCount()); break;
    case ecCursorBOL: b->SetCursorCol(1); break;
    case ecCursorTop: b->SetCursorRow(1); break;
    case ecCursorBottom: b->SetCursorRow(b->RowCount()); break;
    // The string parameter is converted from UTF-8 to the ANSI code page before it is written.
    case ecWriteString: b->WriteString(Utf8ToAnsi(GetStringParam(p, "String", 0, ""))); break;
    case ecColor: {
      b->SetForeColor(GetColorParam(p, "Fore", 0, 0xC0C0C0));
      b->SetBackColor(GetColorParam(p, "Back", 1, 0));
      if (GetBoolParam(p, "Persistent", 2, true) && t) {
        t->Font()->SetColor(b->ForeColor());
        t->SetColor(b->BackColor());
      }
      break;
    }
    case ecSaveCursorPos:
      // The braces fill TAdSavedCursor in declaration order (Attr, BackColor, CharSet, Col,
      // ForeColor, Row), so the values must keep that order.
      SavedCursor = {b->GetCharAttrs(), b->BackColor(), b->GetCharSet(), b->GetCursorCol(), b->ForeColor(),
                     b->GetCursorRow()};
      break;
    case ecRestoreCursorPos:
      // Before any save the position is 0, 0, which reads as the home cell: row 0
      // would be the newest scrollback row.
      b->SetCharAttrs(SavedCursor.Attr);
      b->SetBackColor(SavedCursor.BackColor);
      b->SetCharSet(SavedCursor.CharSet);
      b->SetCursorCol(std::max(SavedCursor.Col, 1));
      b->SetForeColor(SavedCursor.ForeColor);
      b->SetCursorRow(std::max(SavedCursor.Row, 1));
      break;
    case ecDeviceAttributesReport: {
      // Types 0 and 52 each have a fixed reply; any other type sends nothing.
      const int type = GetIntegerParam(p, "Type", 0, 0);
      if (type == 0) Reply("\x1b[?1;0c");
      if (type == 52) Reply("\x1b/Z");
      break;
    }
    case ecNEL:
      b->DoLineFeed();
      // The carriage return is added only when new-line mode is off.
      if (!b->UseNewLineMode) b->DoCarriageReturn();
      break;
    case ecReset: b->Reset(); break;
    case ecAnswerback: Reply(Answerback); break;
    case ecDECALN: {
      // The screen is filled by erasing with 'E' as the default character. The old default is then
      // put back, so later erases use it again.
      const char old = b->DefChar();
      b->SetDefChar('E');
      b->EraseScreen();
      b->SetDefChar(old);
      break;
    }
    case ecDeviceStatusReport: {
      // The type defaults to 5. Type 6 reports the buffer's cursor row and column; for example,
      // row 3 and column 10 give 3;10 in the reply.
      const int type = GetIntegerParam(p, "Type", 0, 5);
      if (type == 5) Reply("\x1b[0n");
      if (type == 6) Reply(Format("\x1b[%d;%dR", b->GetCursorRow(), b->GetCursorCol()));
      break;
    }
    case ecCursorOff:
    case ecCursorUnderline:
    case ecCursorBlock:
      // Cursor shapes need a terminal; without one these commands do nothing.
      if (t) t->SetCursorType(command == ecCursorOff ? ctNone : command == ecCursorUnderline ? ctUnderline : ctBlock);
      break;
    default: break;
  }
}
