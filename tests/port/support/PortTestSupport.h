#pragma once
// Helpers for the port component's tests: serving the main thread's queue in a
// bounded loop, scratch folders, a COM map folder of their own, virtual COM ports,
// pseudo-terminals, a recorder of message boxes and dialogs, and port users that
// write what they are told into one shared log.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win32/Messages.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdPort.h"

namespace porttest {

// Serves the calling thread's queue until done() holds, waiting briefly between
// rounds; false when it still does not hold after a generous bound.
bool PumpUntil(const std::function<bool()>& done, int maxRounds = 3000);
// Serves what is queued now (at most a hundred messages), without waiting.
void PumpPending();
// Polls done() without serving the queue, for a condition another thread brings
// about; false when it still does not hold after a generous bound.
bool PollUntil(const std::function<bool()>& done);

// For its scope every Sleep of the creating thread runs Step first and takes 1 ms, so
// a drain's polls are a bound of seconds, not a stopwatch; other threads sleep as asked.
class MainThreadSleeps {
 public:
  explicit MainThreadSleeps(std::function<void()> step);
  ~MainThreadSleeps();
  MainThreadSleeps(const MainThreadSleeps&) = delete;
  MainThreadSleeps& operator=(const MainThreadSleeps&) = delete;

 private:
  std::function<void()> step_;
  DWORD main_;
};

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool Exists(const std::string& name) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// The working directory for the scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();

 private:
  std::string old_;
};

// A COM map of the test's own for the scope: an empty folder, so that only the
// virtual ports and the links the test makes exist.
class ScopedComMap {
 public:
  ScopedComMap();
  ~ScopedComMap();
  // COMn leads to path.
  void Link(int n, const std::string& path) const;

 private:
  TempFolder folder_;
  bool had_ = false;
  std::string old_;
};

// A virtual null-modem pair whose Local end is COM n.
struct VirtualComPort {
  explicit VirtualComPort(int n);
  ~VirtualComPort();
  VirtualComPort(const VirtualComPort&) = delete;
  VirtualComPort& operator=(const VirtualComPort&) = delete;
  int Number;
  std::shared_ptr<platform::VirtualPort> Local;   // what the port opens
  std::shared_ptr<platform::VirtualPort> Remote;  // the far end the test works
};

// A pseudo-terminal whose slave is linked as COM n in the map.
class PseudoTerminal {
 public:
  PseudoTerminal(const ScopedComMap& map, int n);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool Ok() const { return master_ >= 0; }
  bool Write(const std::string& bytes);
  // Reads until `count` bytes came or a generous bound passed.
  std::string Read(size_t count);
  // The line speed as the shared termios shows it; 0 when unknown.
  unsigned Speed() const;
  // Whether this process holds the slave open.
  bool SlaveHeld() const;

 private:
  int master_ = -1;
  std::string slave_;
};

// Answers every message box with OK and every modal form with FormResult, and keeps
// what was asked.
class ModalRecorder {
 public:
  ModalRecorder();
  ~ModalRecorder();
  ModalRecorder(const ModalRecorder&) = delete;
  ModalRecorder& operator=(const ModalRecorder&) = delete;
  std::vector<std::string> Boxes() const;
  int Forms() const;
  int FormResult = 2;  // mrCancel
  // Runs with the form before the answer is given (to pick an item, say).
  std::function<void(TCustomForm*)> OnForm;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Port users that append what they are told to a shared log: "<name>:opened",
// "<name>:closing", "<name>:closed".
class UserLog {
 public:
  std::vector<std::string> Entries;
  std::function<void(const std::string&)> OnEntry;
  void Add(const std::string& entry) {
    Entries.push_back(entry);
    if (OnEntry) OnEntry(entry);
  }
};

// A window user: a hidden window of its own.
class WindowUser {
 public:
  WindowUser(UserLog& log, std::string name);
  ~WindowUser();
  WindowUser(const WindowUser&) = delete;
  WindowUser& operator=(const WindowUser&) = delete;
  HWND Window() const { return window_; }

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  UserLog& log_;
  std::string name_;
  HWND window_ = 0;
};

class CallbackUser : public TObject {
 public:
  CallbackUser(UserLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void OpenClose(TObject* CP, bool Opening);
  void State(TObject* CP, TPortUserState State);
  TPortOpenCloseCallback OpenCloseCallback() { return TPortOpenCloseCallback(this, &CallbackUser::OpenClose); }
  TPortStateCallback StateCallback() { return TPortStateCallback(this, &CallbackUser::State); }
  std::function<void(TApdCustomComPort*, bool)> OnOpenClose;

 private:
  UserLog& log_;
  std::string name_;
};

// A port on COM n with its own COM map and virtual port; PromptForPort off.
struct PortFixture {
  explicit PortFixture(int n = 3);
  ~PortFixture();
  ScopedComMap Map;
  VirtualComPort Com;
  std::unique_ptr<TApdComPort> Port;
};

}  // namespace porttest
