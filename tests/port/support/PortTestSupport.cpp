/*
 * Helpers shared by the port tests. They pump this thread's messages until a condition holds, and
 * poll conditions set by other threads. Scoped objects redirect process-wide state and restore it
 * in their destructors: the working directory, the COM map environment variable, the sleep hook
 * and the modal responder. Devices come either as registered virtual pairs or as pseudo terminals
 * linked into the COM map folder. Window and callback users log open and close notices into a
 * UserLog. PortFixture pairs a device with a port that has its number set and prompting off.
 */
#include "port/support/PortTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/vcl/Forms.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ComMap.h"
#include "port/OoMisc.h"

namespace porttest {

namespace fs = std::filesystem;

bool PumpUntil(const std::function<bool()>& done, int maxRounds) {
  // One message at a time: a message that posts itself again must not keep the
  // test from looking.
  for (int round = 0; round < maxRounds; ++round) {
    if (done()) return true;
    const DWORD served = ProcessOneMessage();
    // ProcessOneMessage leaves WM_QUIT pending, so a quit or an empty queue waits up to 10 ms for
    // input instead of spinning. done() is checked once more after the last round.
    if (served == 0 || LOWORD(served) == WM_QUIT) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

void PumpPending() {
  // Serves at most 100 messages and stops early at an empty queue or a pending quit.
  for (int i = 0; i < 100; ++i) {
    const DWORD served = ProcessOneMessage();
    if (served == 0 || LOWORD(served) == WM_QUIT) return;
  }
}

// Does not pump messages. It waits up to 20 seconds and checks once more at the deadline, so a
// condition met during the last 1 ms sleep still counts.
bool PollUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

MainThreadSleeps::MainThreadSleeps(std::function<void()> step) : step_(std::move(step)), main_(GetCurrentThreadId()) {
  // On the constructing thread each platform sleep runs step and then sleeps only 1 ms. Other
  // threads sleep the full requested time.
  platform::SetSleepForTesting([this](DWORD ms) {
    if (GetCurrentThreadId() == main_) {
      step_();
      ms = 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
}

MainThreadSleeps::~MainThreadSleeps() { platform::SetSleepForTesting({}); }

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "doru-port-XXXXXX").string();
  // mkdtemp fills in the XXXXXX. If it fails, path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool TempFolder::Exists(const std::string& name) const { return fs::exists(File(name)); }

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) {
  old_ = fs::current_path().string();
  // The old directory is saved first. fs::current_path throws if the new path cannot be entered.
  // The destructor ignores errors on the way back.
  fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

ScopedComMap::ScopedComMap() {
  // Any earlier value is saved, so the destructor can restore it, or unset the variable if there
  // was none.
  if (const char* v = std::getenv(platform::kComMapVariable)) {
    had_ = true;
    old_ = v;
  }
  setenv(platform::kComMapVariable, folder_.Path().c_str(), 1);
}

ScopedComMap::~ScopedComMap() {
  if (had_)
    setenv(platform::kComMapVariable, old_.c_str(), 1);
  else
    unsetenv(platform::kComMapVariable);
}

void ScopedComMap::Link(int n, const std::string& path) const {
  // A port linked again points at the new device, not at one that may be gone.
  const auto link = folder_.File("COM" + std::to_string(n));
  std::error_code ec;
  fs::remove(link, ec);
  // Errors from create_symlink are ignored, so a failed link shows up only when the port cannot be
  // opened.
  fs::create_symlink(path, link, ec);
}

VirtualComPort::VirtualComPort(int n) : Number(n) {
  auto pair = platform::VirtualPort::CreatePair();
  Local = pair.first;
  Remote = pair.second;
  // Local is registered as COMn for the port code. The test drives Remote, the other end of the
  // pair.
  platform::RegisterVirtualComPort(n, Local);
}

VirtualComPort::~VirtualComPort() { platform::UnregisterVirtualComPort(Number); }

// On any failure master_ ends negative and no link is made. The COMn link points at the slave
// device's path.
PseudoTerminal::PseudoTerminal(const ScopedComMap& map, int n) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slave_ = name;
  map.Link(n, name);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
}

bool PseudoTerminal::Write(const std::string& bytes) {
  size_t done = 0;
  // Retries on EAGAIN and EINTR, up to 1000 writes. Any other error returns false, and so does
  // running out of tries before every byte is written.
  for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return done == bytes.size();
}

std::string PseudoTerminal::Read(size_t count) {
  std::string out;
  // Each try polls for 10 ms, so an idle device ends the loop after about 5 seconds. Reads are up
  // to 256 bytes each, so the result can be shorter or longer than count.
  for (int tries = 0; out.size() < count && tries < 500; ++tries) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

unsigned PseudoTerminal::Speed() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) return 0;
  // Only the listed speeds are mapped. Any other output speed, or a failed tcgetattr, gives 0.
  static const std::map<speed_t, unsigned> speeds = {{B300, 300},     {B1200, 1200},   {B2400, 2400},
                                                     {B4800, 4800},   {B9600, 9600},   {B19200, 19200},
                                                     {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  auto it = speeds.find(cfgetospeed(&t));
  return it == speeds.end() ? 0 : it->second;
}

// Searches this process's open descriptors for one whose link target is the slave path, that is,
// whether the port code still holds the device open.
bool PseudoTerminal::SlaveHeld() const {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(fd.path(), linkError) == slave_) return true;
  }
  return false;
}

// Counters shared with the responder and guarded by lock, since the responder may run on a thread
// other than the one reading them.
struct ModalRecorder::State {
  std::mutex lock;
  std::vector<std::string> boxes;
  int forms = 0;
};

ModalRecorder::ModalRecorder() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  platform::vcl::SetModalResponder([this, state](const platform::vcl::TModalRequest& r) {
    platform::vcl::TModalAnswer a;
    // A form is counted, shown to OnForm, and answered with FormResult. Any other request is
    // recorded as a box text and answered IDOK.
    if (r.Kind == platform::vcl::TModalKind::Form) {
      {
        std::lock_guard<std::mutex> g(state->lock);
        ++state->forms;
      }
      if (OnForm) OnForm(r.Form);
      a.Result = FormResult;
      return a;
    }
    {
      std::lock_guard<std::mutex> g(state->lock);
      state->boxes.push_back(r.Text);
    }
    a.Result = IDOK;
    return a;
  });
}

// Clears the global responder, so later tests get no recording.
ModalRecorder::~ModalRecorder() { platform::vcl::SetModalResponder(nullptr); }

std::vector<std::string> ModalRecorder::Boxes() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->boxes;
}

int ModalRecorder::Forms() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->forms;
}

namespace {

constexpr const char* WindowUserClass = "PortTestWindowUser";

std::mutex& WindowUsersLock() {
  static std::mutex m;
  return m;
}

// Maps each live window to its WindowUser so the static Proc can find the object. The lock guards
// it because Proc may run while a user is being added or removed.
std::map<HWND, WindowUser*>& WindowUsers() {
  static std::map<HWND, WindowUser*> m;
  return m;
}

}  // namespace

WindowUser::WindowUser(UserLog& log, std::string name) : log_(log), name_(std::move(name)) {
  // The window class is registered once per process.
  static const bool registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = &WindowUser::Proc;
    wc.lpszClassName = WindowUserClass;
    RegisterClass(&wc);
    return true;
  }();
  (void)registered;
  window_ = CreateWindowEx(0, WindowUserClass, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> g(WindowUsersLock());
  // The window is entered only after CreateWindowEx returns, so messages sent during creation fall
  // through to DefWindowProc.
  WindowUsers()[window_] = this;
}

WindowUser::~WindowUser() {
  {
    std::lock_guard<std::mutex> g(WindowUsersLock());
    // The entry is erased before DestroyWindow, so messages sent during destruction never reach
    // this object.
    WindowUsers().erase(window_);
  }
  DestroyWindow(window_);
}

LRESULT WindowUser::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowUser* self = nullptr;
  {
    std::lock_guard<std::mutex> g(WindowUsersLock());
    auto it = WindowUsers().find(hwnd);
    if (it != WindowUsers().end()) self = it->second;
  }
  if (self == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case PortOpenedMessage: self->log_.Add(self->name_ + ":opened"); return 0;
    case PortClosingMessage: self->log_.Add(self->name_ + ":closing"); return 0;
    case PortClosedMessage: self->log_.Add(self->name_ + ":closed"); return 0;
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CallbackUser::OpenClose(TObject* CP, bool Opening) {
  log_.Add(name_ + (Opening ? ":opened" : ":closed"));
  // The dynamic_cast gives null when CP is not a TApdCustomComPort.
  if (OnOpenClose) OnOpenClose(dynamic_cast<TApdCustomComPort*>(CP), Opening);
}

void CallbackUser::State(TObject*, TPortUserState State) {
  switch (State) {
    case puOpened: log_.Add(name_ + ":opened"); break;
    case puClosing: log_.Add(name_ + ":closing"); break;
    // Any other state is not logged.
    case puClosed: log_.Add(name_ + ":closed"); break;
  }
}

PortFixture::PortFixture(int n) : Com(n), Port(std::make_unique<TApdComPort>(nullptr)) {
  Port->SetComNumber(static_cast<WORD>(n));
  // Prompting off makes a failed open raise instead of showing the Select Port dialog.
  Port->SetPromptForPort(false);
}

// The destructor body runs before members are destroyed, so the port closes while its device still
// exists.
PortFixture::~PortFixture() { Port.reset(); }

}  // namespace porttest
