/*
 * Implements the terminal test helpers: serving the message queue with short idle waits, a virtual
 * COM pair registered under a number with a port component on its local end, a temporary folder
 * made the working directory for a scope, and picking the text calls out of recorded canvas calls.
 */
#include "terminal/support/TerminalTestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/ComMap.h"
#include "platform/win32/Messages.h"
#include "port/OoMisc.h"

namespace termtest {

// Checks done() before each message, so a condition already true serves nothing; an empty queue
// waits up to 5 ms for input instead of spinning.
bool ServeUntil(const std::function<bool()>& done, int rounds) {
  while (rounds-- > 0) {
    if (done()) return true;
    const DWORD served = ProcessOneMessage();
    if (served == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return done();
}

void ServeQueued() {
  // Capped at 200 messages so a queue that keeps refilling itself still returns.
  for (int i = 0; i < 200 && ProcessOneMessage() != 0; ++i) {
  }
}

PortOnVirtualCom::PortOnVirtualCom(int n) : Number(n) {
  auto pair = platform::VirtualPort::CreatePair();
  Local = pair.first;
  Remote = pair.second;
  platform::RegisterVirtualComPort(n, Local);
  Port = std::make_unique<TApdComPort>(nullptr);
  Port->SetComNumber(static_cast<WORD>(n));
  Port->SetPromptForPort(false);
}

PortOnVirtualCom::~PortOnVirtualCom() {
  // The port component goes first, while COM n still maps to Local.
  Port.reset();
  platform::UnregisterVirtualComPort(Number);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "doru-term-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, giving a folder name of its own.
  if (mkdtemp(pattern.data())) path_ = pattern;
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overloads keep the destructor from throwing; the old directory is restored
  // before the folder is removed.
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<TCanvasTextCall> CallRecorder::Texts() const {
  std::vector<TCanvasTextCall> out;
  for (const auto& c : Calls)
    if (c.What == RecordedCall::Text) out.push_back(c.TextCall);
  return out;
}

}  // namespace termtest
