/*
 * Declares the command codes, the parameter and command collections built on the platform's owned
 * collections, and free lookup functions over a parameter collection. A handler adds items to a
 * command list, sets each item's Command, and adds Name/Value items to its Params. The Get
 * functions then read those values back.
 */
#pragma once
// The emulator commands: what an emulator asks of the screen buffer, the
// terminal and the port, with named parameters, and the command list an
// OnProcessChar handler fills.
#include <cstdint>
#include "platform/vcl/Collections.h"
#include "platform/vcl/Graphics.h"

enum TAdEmuCommand : int {
  ecNone, ecBell, ecBackspace, ecTabHorz, ecLF, ecCR, ecBackTabHorz, ecCursorDown, ecCursorLeft,
  ecCursorRight, ecCursorUp, ecCursorPos, ecDeleteChars, ecDeleteLines, ecInsertChars, ecInsertLines,
  ecEraseAll, ecEraseChars, ecEraseFromBOW, ecEraseFromBOL, ecEraseLine, ecEraseScreen, ecEraseToEOL,
  ecEraseToEOW, ecSetHorzTabStop, ecClearHorzTabStop, ecClearVertTabStop, ecClearAllHorzTabStops,
  ecSetVertTabStop, ecClearAllVertTabStops, ecSetScrollRegion, ecTabVert, ecBackTabVert, ecBackColor,
  ecForeColor, ecAbsAddress, ecNoAbsAddress, ecAutoWrap, ecNoAutoWrap, ecAutoWrapDelay, ecNoAutoWrapDelay,
  ecInsertMode, ecNoInsertMode, ecNewLineMode, ecNoNewLineMode, ecScrollRegion, ecNoScrollRegion,
  ecSetCharAttr, ecAddBold, ecBoldOnly, ecRemoveBold, ecInvertBold, ecAddUnderLine, ecUnderlineOnly,
  ecRemoveUnderline, ecInvertUnderline, ecAddStrikethrough, ecStrikethroughOnly, ecRemoveStrikethrough,
  ecInvertStrikethrough, ecAddBlink, ecBlinkOnly, ecRemoveBlink, ecInvertBlink, ecAddReverse,
  ecReverseOnly, ecRemoveReverse, ecInvertReverse, ecAddInvisible, ecInvisibleOnly, ecRemoveInvisible,
  ecInvertInvisible, ecAddSelected, ecRemoveSelected, ecSelectedOnly, ecInvertSelected, ecRemoveAllAttr,
  ecRemoveAllAttrIgnoreSelect, ecClearAndHome, ecHome, ecCursorEOL, ecCursorBOL, ecCursorTop,
  ecCursorBottom, ecWriteString, ecColor, ecSaveCursorPos, ecRestoreCursorPos, ecDeviceAttributesReport,
  ecNEL, ecReset, ecAnswerback, ecDECALN, ecDeviceStatusReport, ecCursorOff, ecCursorUnderline,
  ecCursorBlock,
};
// Adding one to the last enumerator gives the count only while the enumerators keep their
// implicit, gapless values from ecNone at 0 and ecCursorBlock stays last.
constexpr int kEmuCommandCount = ecCursorBlock + 1;  // 97

class TAdEmuCommandParams;

class TAdEmuCommandParamsItem : public TCollectionItem {
 public:
  explicit TAdEmuCommandParamsItem(TCollection* collection) : TCollectionItem(collection) {}
  // May be empty, which leaves the item reachable only by its position.
  String Name;
  // Kept as text; the Get functions convert it on each lookup.
  String Value;
};

class TAdEmuCommandParams : public TOwnedCollection {
 public:
  explicit TAdEmuCommandParams(TPersistent* owner);
  // Returns the derived item in place of the base Add's result. The cast holds because this
  // collection's factory creates only parameter items.
  TAdEmuCommandParamsItem* Add() { return static_cast<TAdEmuCommandParamsItem*>(TCollection::Add()); }
  TAdEmuCommandParamsItem* Items(int index) const { return static_cast<TAdEmuCommandParamsItem*>(Item(index)); }
};

class TAdEmuCommandListItem : public TCollectionItem {
 public:
  explicit TAdEmuCommandListItem(TCollection* collection);
  ~TAdEmuCommandListItem() override;
  TAdEmuCommand Command = ecNone;
  TAdEmuCommandParams* Params() const { return params_; }

 private:
  // Created in the constructor with the item as its owner, and deleted in the destructor.
  TAdEmuCommandParams* params_;
};

class TAdEmuCommandList : public TOwnedCollection {
 public:
  explicit TAdEmuCommandList(TPersistent* owner);
  // Same cast as the parameters' Add: the list's factory creates only command items.
  TAdEmuCommandListItem* Add() { return static_cast<TAdEmuCommandListItem*>(TCollection::Add()); }
  TAdEmuCommandListItem* Items(int index) const { return static_cast<TAdEmuCommandListItem*>(Item(index)); }
};

// Parameter lookup: by Name first (exact, case-sensitive; an empty name finds
// nothing), else the item at Index; a missing item or an unconvertible Value
// gives the default.
int FindParam(const TAdEmuCommandParams* params, const String& name);
// Accepts t, true, 1, on, yes and f, false, 0, off, no in any ASCII letter case; any other value
// gives def.
bool GetBoolParam(const TAdEmuCommandParams* params, const String& name, int index, bool def);
// StrToIntDef gives def for a Value that is not an integer.
int GetIntegerParam(const TAdEmuCommandParams* params, const String& name, int index, int def);
TColor GetColorParam(const TAdEmuCommandParams* params, const String& name, int index, TColor def);
String GetStringParam(const TAdEmuCommandParams* params, const String& name, int index, const String& def);
