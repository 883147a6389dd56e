#pragma once
// Helpers for the terminal control's tests: serving the main thread's queue, a
// virtual COM port with a port component on it, scratch folders, and a canvas
// recorder.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/CanvasRecorder.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdPort.h"

namespace termtest {

// Serves the queue until done() holds; false when it never does within the bound.
bool ServeUntil(const std::function<bool()>& done, int rounds = 2000);
// Serves what is queued now.
void ServeQueued();

// A virtual null-modem pair with its Local end as COM n, and a port component on it.
struct PortOnVirtualCom {
  explicit PortOnVirtualCom(int n = 41);
  ~PortOnVirtualCom();
  int Number;
  std::shared_ptr<platform::VirtualPort> Local;
  std::shared_ptr<platform::VirtualPort> Remote;
  std::unique_ptr<TApdComPort> Port;
};

// A folder of its own, made the working directory for the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Read(const std::string& name) const;

 private:
  std::string path_, old_;
};

struct RecordedCall {
  enum Kind { Text, Fill, Line } What;
  TCanvasTextCall TextCall;
  TRect Rect;
  TPoint From, To;
  TColor Color = 0;
};

class CallRecorder : public TCanvasRecorder {
 public:
  void TextOut(const TCanvasTextCall& call) override { Calls.push_back({RecordedCall::Text, call, {}, {}, {}, 0}); }
  void FillRect(const TRect& r, TColor c) override { Calls.push_back({RecordedCall::Fill, {}, r, {}, {}, c}); }
  void Line(TPoint from, TPoint to, TColor c) override { Calls.push_back({RecordedCall::Line, {}, {}, from, to, c}); }
  std::vector<TCanvasTextCall> Texts() const;
  std::vector<RecordedCall> Calls;
};

}  // namespace termtest
