/*
 * Text goes to the GUI system clipboard when a GUI application is available, and otherwise to a
 * process-local string with a has-text flag. The 8-bit accessors convert through the system code
 * page around the UTF-8 ones. Open and Close only count nesting, and no other method looks at the
 * count.
 */
#include "platform/vcl/Clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/vcl/GuiPrivate.h"

namespace {
// Allocated once and never freed, so the store stays valid even during static destruction at exit.
String& LocalStore() {
  static auto* s = new String;
  return *s;
}
bool& LocalHasText() {
  static bool has = false;
  return has;
}
QClipboard* System() { return platform::vcl::detail::GuiAvailable() ? QGuiApplication::clipboard() : nullptr; }
}  // namespace

TClipboard* Clipboard() {
  static auto* c = new TClipboard;
  return c;
}

void TClipboard::Open() { ++opens_; }

void TClipboard::Close() {
  if (opens_ > 0) --opens_;
}

void TClipboard::Clear() {
  if (QClipboard* c = System()) c->clear();
  LocalStore().clear();
  LocalHasText() = false;
}

bool TClipboard::HasFormat(UINT format) const {
  // Only the two text formats are ever reported; any other format gives false, whatever the system
  // clipboard holds.
  if (format != CF_TEXT && format != CF_UNICODETEXT) return false;
  if (QClipboard* c = System()) {
    const QMimeData* data = c->mimeData();
    return data && data->hasText();
  }
  return LocalHasText();
}

String TClipboard::AsText() const {
  if (QClipboard* c = System()) return c->text().toStdString();
  return LocalStore();
}

// With a system clipboard the local store is left untouched; it is read only while no GUI exists.
void TClipboard::SetAsText(const String& text) {
  if (QClipboard* c = System()) {
    c->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return;
  }
  LocalStore() = text;
  LocalHasText() = true;
}

AnsiString TClipboard::AnsiText() const { return Utf8ToAnsi(AsText()); }

void TClipboard::SetAnsiText(const AnsiString& text) { SetAsText(AnsiToUtf8(text)); }
