// The clipboard holds plain text; 8-bit text passes through the system code page.
#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "platform/vcl/Clipbrd.h"

namespace {

TEST(Clipboard, HighBytesRoundTripThroughTheSystemCodePage) {
  AnsiString bytes;
  // Fills the string with the 128 high bytes 0x80 through 0xFF, so every byte that needs the code
  // page makes the trip.
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  TClipboard* clip = Clipboard();
  clip->Open();
  clip->SetAnsiText(bytes);
  clip->Close();
  // The write and the read each sit in their own Open and Close pair, so the read sees what the
  // first pair left on the clipboard.
  clip->Open();
  EXPECT_TRUE(clip->HasFormat(CF_TEXT));
  AnsiString back = clip->AnsiText();
  clip->Close();
  ASSERT_EQ(back.size(), bytes.size());
  EXPECT_EQ(back, bytes);
  // Other programs see the characters, not the bytes.
  QString shown = QGuiApplication::clipboard()->text();
  EXPECT_EQ(shown.at(0), QChar(0x20AC)) << "0x80 is the euro sign";
  // Byte 0xE9 sits at index 0xE9 - 0x80 = 105 of the string and is expected to show as U+00E9.
  EXPECT_EQ(shown.at(0xE9 - 0x80), QChar(0x00E9));
  // One UTF-16 unit per byte: all 128 bytes must map to single characters.
  EXPECT_EQ(shown.size(), 128);
}

TEST(Clipboard, TextFromOtherProgramsIsReadAndClearingEmptiesIt) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8("AT\xE2\x82\xAC\r\n"));
  // Text put there by another program comes back through the code page, so the three UTF-8 bytes
  // of one character become the one byte 0x80 here, while AsText returns the UTF-8 form unchanged.
  EXPECT_EQ(Clipboard()->AnsiText(), AnsiString("AT\x80\r\n"));
  EXPECT_EQ(Clipboard()->AsText(), "AT\xE2\x82\xAC\r\n");
  Clipboard()->Clear();
  EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));
  EXPECT_FALSE(Clipboard()->HasFormat(2)) << "only text is offered";
}

}  // namespace
