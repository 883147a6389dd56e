// The capture file: exactly the bytes handed to the emulator, truncating or
// appending, a failed open that reads as off, and a failed write that shows the
// block all the same.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "platform/support/PipeWithoutReader.h"
#include "platform/vcl/Dialogs.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;
using termtest::ScratchDir;
using termtest::ServeUntil;

namespace {

void Receive(TAdCustomTerminal& t, const std::string& s) {
  t.Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
}

void Settle() { ServeUntil([] { return false; }, 10); }

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

}  // namespace

TEST(TerminalCapture, HoldsExactlyTheBytesHandedToTheEmulator) {
  ScratchDir dir;
  for (TAdCaptureMode mode : {cmOn, cmAppend}) {
    WriteFile(DefaultCaptureFile, "old|");
    {
      TAdTerminal t(nullptr);
      t.HandleNeeded();
      t.SetCapture(mode);
      EXPECT_EQ(t.Capture(), cmOn);
      t.SetCapture(cmAppend);  // appending while on: the file goes on
      std::string all;
      for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
      Receive(t, all);
      t.WriteString("typed by the program");
      Settle();
      WideChar key = 'k';  // typed keys are not captured
      t.HalfDuplex = true;
      t.BuiltinEmulator()->KeyPress(key);
      const std::string want = (mode == cmAppend ? "old|" : "") + all + "typed by the program";
      EXPECT_EQ(dir.Read(DefaultCaptureFile), want) << mode;  // written through, before the close
    }
  }
}

TEST(TerminalCapture, ANewFileNameStartsTheNewFileEmpty) {
  ScratchDir dir;
  WriteFile("second.cap", "stale");
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  t.SetCapture(cmOn);
  Receive(t, "one");
  Settle();
  t.SetCaptureFile("second.cap");
  Receive(t, "two");
  Settle();
  EXPECT_EQ(dir.Read(DefaultCaptureFile), "one");
  EXPECT_EQ(dir.Read("second.cap"), "two");
  t.SetCapture(cmOff);
  t.SetCaptureFile("");
  t.SetCapture(cmOn);
  EXPECT_EQ(t.CaptureFile(), DefaultCaptureFile);
}

TEST(TerminalCapture, AFileThatCannotBeOpenedReadsOffAndCanBeTriedAgain) {
  ScratchDir dir;
  TAdTerminal t(nullptr);
  t.SetCaptureFile("missing.cap");
  EXPECT_THROW(t.SetCapture(cmAppend), EFOpenError);
  EXPECT_EQ(t.Capture(), cmOff);
  t.SetCaptureFile("no-such-folder/x.cap");
  EXPECT_THROW(t.SetCapture(cmOn), EFCreateError);
  EXPECT_EQ(t.Capture(), cmOff);
  t.SetCaptureFile("missing.cap");
  WriteFile("missing.cap", "");
  t.SetCapture(cmAppend);
  EXPECT_EQ(t.Capture(), cmOn);
}

// Opened for reading and writing, a named pipe would be its own reader and take the
// captured bytes until it is full, and then hold the window for good.
TEST(TerminalCapture, APipeThatNobodyReadsCannotBeOpenedAsTheCaptureFile) {
  ScratchDir dir;
  filetest::PipeWithoutReader pipe("pipe.cap");
  ASSERT_TRUE(pipe.ok());
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  t.SetCaptureFile(pipe.Path());
  EXPECT_THROW(t.SetCapture(cmOn), EFCreateError);
  EXPECT_EQ(t.Capture(), cmOff);
  EXPECT_THROW(t.SetCapture(cmAppend), EFOpenError);
  EXPECT_EQ(t.Capture(), cmOff);
}

namespace {
struct ErrorBoxes {
  ErrorBoxes() {
    platform::vcl::SetModalResponder([this](const platform::vcl::TModalRequest& r) {
      texts.push_back(r.Text);
      platform::vcl::TModalAnswer answer;
      answer.Result = mrOk;
      return answer;
    });
  }
  ~ErrorBoxes() { platform::vcl::SetModalResponder(nullptr); }
  std::vector<std::string> texts;
};
}  // namespace

TEST(TerminalCapture, AFailedWriteStillShowsTheBlockStopsCaptureAndSaysSoOnce) {
  ScratchDir dir;
  ErrorBoxes boxes;
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  // A full disk: every write to this device fails.
  t.SetCaptureFile("/dev/full");
  t.SetCapture(cmOn);
  ASSERT_EQ(t.Capture(), cmOn);
  Receive(t, "shown");
  Settle();
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "shown");
  EXPECT_EQ(t.Capture(), cmOff);
  Receive(t, " too");
  Settle();
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "shown too");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("/dev/full"), std::string::npos);
}

// The box runs a message loop of its own, which drains what arrives meanwhile.
TEST(TerminalCapture, ABlockArrivingWhileTheFailureIsShownComesAfterTheFailedOne) {
  ScratchDir dir;
  TAdTerminal t(nullptr);
  int boxes = 0;
  platform::vcl::SetModalResponder([&](const platform::vcl::TModalRequest&) {
    ++boxes;
    Receive(t, "[second]");
    termtest::ServeQueued();
    platform::vcl::TModalAnswer answer;
    answer.Result = mrOk;
    return answer;
  });
  t.HandleNeeded();
  t.SetCaptureFile("/dev/full");
  t.SetCapture(cmOn);
  Receive(t, "[first-block-0123456789]");
  Settle();
  platform::vcl::SetModalResponder(nullptr);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "[first-block-0123456789][second]");
}
