// Lights and a controller read from a stored form: their properties, the glyph's
// stored bitmap, the light references, and the controller following its port once
// the form has loaded.
#include <gtest/gtest.h>

#include <cstdio>

#include "lights/AdStatLt.h"
#include "platform/vcl/FormReader.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;
using namespace platform::vcl;

namespace {

// Appends the lowest bytes of v, least significant first.
void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 24-bit bitmap file: left half blue, right half yellow.
std::string BitmapFile(int w, int h) {
  // Each pixel row is padded to a multiple of four bytes: for w = 26, the row's 78 bytes round up
  // to 80.
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string s = "BM";
  // The 14-byte file header holds the file size, a reserved zero and the pixel offset 54, which is
  // those 14 bytes plus the 40-byte info header that follows.
  PutLE(s, 54 + stride * h, 4);
  PutLE(s, 0, 4);
  PutLE(s, 54, 4);
  PutLE(s, 40, 4);
  PutLE(s, w, 4);
  PutLE(s, h, 4);
  PutLE(s, 1, 2);
  PutLE(s, 24, 2);
  // No compression and the size of the pixel data, then the resolution and colour-count fields,
  // all zero.
  PutLE(s, 0, 4);
  PutLE(s, stride * h, 4);
  for (int i = 0; i < 4; ++i) PutLE(s, 0, 4);
  // Every row is the same, so the format's bottom-up row order makes no difference.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Pixels are stored blue, green, red. With w = 26, columns 0 to 12 are blue, so the test's
      // pixel at column 20 is yellow.
      const bool left = x < w / 2;
      s += static_cast<char>(left ? 0xFF : 0x00);  // blue
      s += static_cast<char>(left ? 0x00 : 0xFF);  // green
      s += static_cast<char>(left ? 0x00 : 0xFF);  // red
    }
    s.append(stride - w * 3, '\0');
  }
  return s;
}

// As forms store a bitmap: its length, then the file, in hex.
std::string StoredBitmap(const std::string& file) {
  std::string data;
  // The length counts only the file, not its own four bytes.
  PutLE(data, static_cast<uint32_t>(file.size()), 4);
  data += file;
  std::string hex;
  // Room for two hex digits and the terminating null.
  char buf[3];
  for (unsigned char c : data) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    hex += buf;
  }
  return hex;
}

class TLightsHolder : public TComponent {
 public:
  using TComponent::TComponent;
};

}  // namespace

TEST(LightStoredForm, LightsAndTheControllerAreReadAndFollowThePortAfterLoading) {
  // Registers the holder's class name once per process, so the form's root object line can name
  // it. A repeat of the test does not register it again.
  static const bool registered = [] {
    RegisterPersistentClass("TLightsHolder", "TComponent");
    return true;
  }();
  (void)registered;
  ScopedComMap map;
  VirtualComPort com(3);
  TLightsHolder holder(nullptr);
  ReadForm(&holder, R"(object Holder: TLightsHolder
  object ApdComPort1: TApdComPort
    ComNumber = 3
    PromptForPort = False
  end
  object LightCTS: TApdStatusLight
    Left = 8
    Top = 8
    Width = 13
    Height = 13
    LitColor = clBlue
    Version = 'v0.1'
  end
  object LightDSR: TApdStatusLight
    Left = 8
    Top = 28
    Width = 13
    Height = 13
    Glyph.Data = {)" + StoredBitmap(BitmapFile(26, 13)) + R"(}
  end
  object ApdSLController1: TApdSLController
    ComPort = ApdComPort1
    Lights.CTSLight = LightCTS
    Lights.DSRLight = LightDSR
    RingOffTimeout = 4
  end
end
)");
  auto* port = dynamic_cast<TApdComPort*>(holder.FindComponent("ApdComPort1"));
  auto* cts = dynamic_cast<TApdStatusLight*>(holder.FindComponent("LightCTS"));
  auto* dsr = dynamic_cast<TApdStatusLight*>(holder.FindComponent("LightDSR"));
  auto* controller = dynamic_cast<TApdSLController*>(holder.FindComponent("ApdSLController1"));
  ASSERT_TRUE(port && cts && dsr && controller);

  EXPECT_EQ(cts->LitColor(), clBlue);
  // The stored Version is not kept: the light reports its own.
  EXPECT_EQ(cts->Version(), "v4.07");
  EXPECT_FALSE(cts->HasGlyph());
  EXPECT_TRUE(dsr->HasGlyph());
  EXPECT_EQ(dsr->Glyph()->Width(), 26);
  EXPECT_EQ(dsr->Glyph()->Pixel(0, 0), clBlue);
  EXPECT_EQ(dsr->Glyph()->Pixel(20, 5), clYellow);
  // Left 8, Top 28, Width 13 and Height 13 give right 21 and bottom 41.
  EXPECT_EQ(dsr->BoundsRect(), (TRect{8, 28, 21, 41}));

  EXPECT_EQ(controller->ComPort(), port);
  EXPECT_EQ(controller->Lights()->CTSLight, cts);
  EXPECT_EQ(controller->Lights()->DSRLight, dsr);
  EXPECT_EQ(controller->Lights()->RINGLight, nullptr);
  EXPECT_EQ(controller->RingOffTimeout, 4);
  // The form does not set this timeout, so the controller's default stays.
  EXPECT_EQ(controller->ErrorOffTimeout, 36);
  EXPECT_FALSE(controller->LightsOn()) << "loading does not switch on";
  EXPECT_EQ(port->PortUsers.size(), 1u) << "registered once with its port";

  // DTR is raised and the lights are asked for before the port opens. The open alone switches them
  // on, and DSR already shows the line.
  com.Remote->SetDtr(true);
  controller->SetLightsOn(true);
  port->SetOpen(true);
  EXPECT_TRUE(controller->LightsOn());
  EXPECT_TRUE(dsr->Lit());
}
