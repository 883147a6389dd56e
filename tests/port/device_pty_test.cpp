// The device layer and its threads on a pseudo-terminal pair mapped as a COM number:
// data both ways, line settings as the far end sees them, a port held elsewhere, the
// far end going away, closing an idle port, and output that flushes and closes drop.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/PortHolder.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/LastError.h"
#include "platform/win32/SerialService.h"
#include "port/ApdWin32Dispatcher.h"

namespace {

constexpr int kCom = 7;
constexpr const char* kName = "\\\\.\\COM7";
constexpr int kGuardMs = 60000;

template <class Pred>
bool WaitUntil(Pred done, int guardMs = kGuardMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every byte value in each run of 256, shifted from one run to the next, so that a
// lost, doubled or reordered block shows.
std::vector<BYTE> Pattern(size_t len, unsigned seed) {
  std::vector<BYTE> p(len);
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<BYTE>(i * 7 + (i >> 8) * 13 + seed);
  return p;
}

// A pseudo-terminal pair: the layer opens the slave, the test works the master.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      Close();
      return;
    }
    slave_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { Close(); }
  bool ok() const { return master_ >= 0; }
  const std::string& Slave() const { return slave_; }
  int Master() const { return master_; }
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  bool Write(const BYTE* data, size_t len) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (len > 0) {
      const ssize_t n = write(master_, data, len);
      if (n > 0) {
        data += n;
        len -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!Ready(POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }
  bool Write(const std::string& s) { return Write(reinterpret_cast<const BYTE*>(s.data()), s.size()); }

  bool Read(BYTE* data, size_t len) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (len > 0) {
      const ssize_t n = read(master_, data, len);
      if (n > 0) {
        data += n;
        len -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!Ready(POLLIN, deadline)) {
        return false;
      }
    }
    return true;
  }
  std::string Read(size_t len) {
    std::string s(len, '\0');
    return Read(reinterpret_cast<BYTE*>(s.data()), len) ? s : std::string();
  }

  // The line settings as the far end's termios holds them (the pair shares one).
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }

 private:
  bool Ready(short what, std::chrono::steady_clock::time_point deadline) {
    pollfd p{master_, what, 0};
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  int master_ = -1;
  std::string slave_;
};

// A COM number led to a device through a folder of links, for the scope.
class ComLink {
 public:
  explicit ComLink(const std::string& device) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/doru-com-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    link_ = dir_ + "/COM" + std::to_string(kCom);
    Point(device);
    setenv(platform::kComMapVariable, dir_.c_str(), 1);
  }
  ~ComLink() {
    unsetenv(platform::kComMapVariable);
    unlink(link_.c_str());
    rmdir(dir_.c_str());
  }
  void Point(const std::string& device) {
    unlink(link_.c_str());
    ok_ = symlink(device.c_str(), link_.c_str()) == 0;
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_, link_;
  bool ok_ = false;
};

using serialtest::PortHolder;

class Boxes {
 public:
  Boxes() {
    platform::vcl::SetModalResponder([this](const platform::vcl::TModalRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(r.Text);
      return platform::vcl::TModalAnswer{IDOK, {}};
    });
  }
  ~Boxes() { platform::vcl::SetModalResponder({}); }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

bool AllEnded(const TApdBaseDispatcher& d) {
  return d.LiveThreads == 0 && !d.ThreadsStarted && !d.ReadWorker.load() && !d.DispatchWorker.load() &&
         !d.WriteWorker.load() && !d.StatusWorker.load();
}

int Open(TApdBaseDispatcher& d, int baud = 115200) {
  return d.OpenPort(kName, baud, 0, 8, 1, 4096, 8192, ooDTROn | ooRTSOn);
}

// Takes what the dispatch ring holds, up to len bytes; the count taken.
size_t TakeInput(TApdBaseDispatcher& d, BYTE* dest, size_t len) {
  const DWORD avail = d.InBuffUsed();
  const DWORD n = static_cast<DWORD>(avail < len ? avail : len);
  return n > 0 && d.GetBlock(dest, n) == static_cast<int>(n) ? n : 0;
}

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(link.ok());
  }
  Pty pty;
  ComLink link{pty.Slave()};
  Boxes boxes;
};

TEST_F(PseudoTerminal, AMebibyteEachWayArrivesWholeAndInOrder) {
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  const size_t size = size_t{1} << 20;
  const std::vector<BYTE> toUs = Pattern(size, 1), toFar = Pattern(size, 2);
  std::vector<BYTE> atUs(size), atFar(size);
  std::atomic<bool> farWrote{false}, farRead{false};
  std::thread farWriter([&] { farWrote = pty.Write(toUs.data(), size); });
  std::thread farReader([&] { farRead = pty.Read(atFar.data(), size); });

  size_t sent = 0, received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while ((sent < size || received < size) && std::chrono::steady_clock::now() < deadline) {
    bool moved = false;
    if (sent < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(1000, size - sent));
      if (d.PutBlock(toFar.data() + sent, chunk) == 0) {
        sent += chunk;
        moved = true;
      }
    }
    const size_t n = TakeInput(d, atUs.data() + received, size - received);
    received += n;
    if (!moved && n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  farWriter.join();
  farReader.join();
  EXPECT_TRUE(farWrote);
  EXPECT_TRUE(farRead);
  ASSERT_EQ(received, size);
  ASSERT_EQ(sent, size);
  for (size_t i = 0; i < size; ++i) {
    ASSERT_EQ(atUs[i], toUs[i]) << "received byte " << i;
    ASSERT_EQ(atFar[i], toFar[i]) << "sent byte " << i;
  }
  d.ClosePort();
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(PseudoTerminal, BytesWaitingInTheDriverAtTheOpenArriveThoughNoMoreCome) {
  // Held open here, so the bytes stay in the driver until the port opens; they were
  // there before anybody watched for arrivals, and nothing comes after them.
  const int slave = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(pty.Write("early"));
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  close(slave);
  std::string got(5, '\0');
  size_t n = 0;
  EXPECT_TRUE(WaitUntil([&] {
    n += TakeInput(d, reinterpret_cast<BYTE*>(got.data()) + n, 5 - n);
    return n == 5;
  })) << n << " of 5 bytes";
  EXPECT_EQ(got.substr(0, n), std::string("early").substr(0, n));
  d.ClosePort();
  for (const std::string& t : boxes.Texts()) ADD_FAILURE() << t;
}

TEST_F(PseudoTerminal, LineSettingsReachTheFarEnd) {
  // A pseudo-terminal keeps the speed, the stop bits and the odd and mark/space parity
  // bits it is given, but always reads as 8 bits without parity: those two come back
  // through the device state instead.
  struct Case {
    int baud;
    BYTE parity;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    BYTE dataBits, stopBits;
    speed_t speed;
    tcflag_t parityFlags;  // of PARODD and CMSPAR
    bool twoStopBits;
  };
  const Case cases[] = {
      {9600, 0, 8, 1, B9600, 0, false},
      {19200, 2, 7, 1, B19200, 0, false},
      {115200, 1, 8, 2, B115200, PARODD, true},
      {57600, 3, 7, 1, B57600, PARODD | CMSPAR, false},
      {38400, 4, 8, 1, B38400, CMSPAR, false},
      {2400, 0, 5, 1, B2400, 0, true},  // one and a half stop bits
  };
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(d.SetLine(c.baud, c.parity, c.dataBits, c.stopBits), 0);
    const termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);

    int baud = 0;
    WORD parity = 9;
    BYTE dataBits = 0, stopBits = 0;
    d.GetLine(baud, parity, dataBits, stopBits);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(dataBits, c.dataBits);
    EXPECT_EQ(stopBits, c.dataBits == 5 ? 2 : c.stopBits);
  }
}

TEST_F(PseudoTerminal, APortHeldByAnotherProgramIsRefusedAsInUse) {
  PortHolder holder(pty.Slave());
  ASSERT_TRUE(holder.holding());
  TApdWin32Dispatcher d(nullptr);
  EXPECT_EQ(Open(d), -static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(AllEnded(d));
}

TEST_F(PseudoTerminal, ClosingAnIdlePortEndsAllFourThreadsAndReleasesTheDevice) {
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  EXPECT_EQ(d.LiveThreads, 4);
  d.ClosePort();
  EXPECT_TRUE(WaitUntil([&] { return AllEnded(d); }));
  EXPECT_FALSE(d.OutRing);
  EXPECT_EQ(d.ReadyEvent, INVALID_HANDLE_VALUE);
  TApdWin32Dispatcher next(nullptr);
  EXPECT_EQ(Open(next), 0);
  for (const std::string& t : boxes.Texts()) ADD_FAILURE() << t;
}

TEST_F(PseudoTerminal, TheFarEndGoingAwayIsReportedOnceAndThePortCanBeClosedAndOpenedAgain) {
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  auto device = platform::LookupHandleAs<platform::CommService>(d.ComHandle);
  ASSERT_TRUE(device);

  const std::vector<BYTE> stream = Pattern(64 * 1024, 3);
  ASSERT_TRUE(pty.Write(stream.data(), stream.size()));
  std::vector<BYTE> got(stream.size());
  size_t received = 0;
  ASSERT_TRUE(WaitUntil([&] {
    received += TakeInput(d, got.data() + received, got.size() - received);
    return received >= 1000;
  }));
  pty.Close();

  ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty() && AllEnded(d); }));
  const std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("\r\nDevice read error.\r\n"), std::string::npos) << texts[0];
  // Nothing is left running on the device: its service thread ended with the close.
  EXPECT_TRUE(WaitUntil([&] { return device->ServiceThreadEndedForTesting(); }));
  device.reset();
  for (size_t i = 0; i < received; ++i) ASSERT_EQ(got[i], stream[i]) << i;

  d.ClosePort();
  Pty again;
  ASSERT_TRUE(again.ok());
  link.Point(again.Slave());
  ASSERT_EQ(Open(d), 0);
  ASSERT_TRUE(again.Write("hello"));
  std::string hello(5, '\0');
  size_t n = 0;
  EXPECT_TRUE(WaitUntil([&] {
    n += TakeInput(d, reinterpret_cast<BYTE*>(hello.data()) + n, 5 - n);
    return n == 5;
  }));
  EXPECT_EQ(hello, "hello");
  ASSERT_EQ(d.PutBlock("bye", 3), 0);
  EXPECT_EQ(again.Read(3), "bye");
  d.ClosePort();
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

}  // namespace

namespace {

// Drains the far end on a thread of its own until stopped, keeping every byte.
class FarReader {
 public:
  explicit FarReader(int master) : master_(master), thread_([this] { Run(); }) {}
  ~FarReader() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_.append(buf, static_cast<size_t>(n));
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

}  // namespace

// Every block put is told apart by its number; a flushed ring copied out as if full
// would send the earlier bytes still in it and the NULs that were never put.
TEST_F(PseudoTerminal, AFlushOrACloseNeverSendsOldOutputAgainNorBytesNobodyPut) {
  FarReader far(pty.Master());
  TApdWin32Dispatcher d(nullptr);
  ASSERT_EQ(Open(d), 0);
  const std::string big(4096, 'x');
  ASSERT_EQ(d.PutBlock(big.data(), static_cast<DWORD>(big.size())), 0);
  ASSERT_TRUE(WaitUntil([&] { return far.Bytes().size() >= big.size(); }));
  auto block = [](int i) {
    char text[17];
    snprintf(text, sizeof text, "<%014d>", i);
    return std::string(text, 16);
  };
  // Enough rounds that the flush falls between the writer's look at the ring and its
  // copy many times over.
  constexpr int kFlushRounds = 20000;
  for (int i = 0; i < kFlushRounds; ++i) {
    ASSERT_EQ(d.PutBlock(block(i).data(), 16), 0);
    d.FlushOutBuffer();
  }
  d.ClosePort();
  constexpr int kCloseRounds = 200;
  for (int i = kFlushRounds; i < kFlushRounds + kCloseRounds; ++i) {
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(d.PutBlock(block(i).data(), 16), 0);
    d.ClosePort();
  }
  ASSERT_EQ(Open(d), 0);
  ASSERT_EQ(d.PutBlock("<end>", 5), 0);
  ASSERT_TRUE(WaitUntil([&] { return far.Bytes().find("<end>") != std::string::npos; }));
  d.ClosePort();
  far.Stop();

  const std::string got = far.Bytes();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 'x'), static_cast<std::ptrdiff_t>(big.size()));
  std::map<std::string, int> seen;
  for (size_t at = got.find('<'); at != std::string::npos; at = got.find('<', at + 1))
    if (at + 16 <= got.size() && got[at + 15] == '>') ++seen[got.substr(at, 16)];
  for (const auto& [text, times] : seen) EXPECT_EQ(times, 1) << text;
  EXPECT_EQ(got.substr(got.size() - 5), "<end>");
  for (const std::string& t : boxes.Texts()) ADD_FAILURE() << t;
}
