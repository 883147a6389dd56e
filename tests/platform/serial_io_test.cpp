// Overlapped reads, writes and comm-event waits on a pseudo-terminal: data integrity,
// EV_RXCHAR edges, purges, time-outs, close and hang-up.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/Clock.h"
#include "platform/win32/Comm.h"
#include "platform/win32/LastError.h"
#include "platform/win32/SerialService.h"
#include "support/PtyPair.h"

using namespace serialtest;

namespace {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;

class PtyIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    h = OpenOverlapped(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    SetTimeouts({0, 0, 0, 0, 0});
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  void SetTimeouts(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(h, &t)); }
  // Starts an overlapped call that must stay pending.
  void ExpectPending(BOOL started) {
    EXPECT_FALSE(started);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  bool Incomplete(Overlapped& o) {
    DWORD n = 0;
    return !GetOverlappedResult(h, &o.ov, &n, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
  }
  // Until the driver holds `count` unread bytes (a pty hands them over a moment later).
  bool WaitForInput(DWORD count) {
    COMSTAT stat{};
    for (int i = 0; i < 5000; ++i) {
      if (!ClearCommError(h, nullptr, &stat)) return false;
      if (stat.cbInQue >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A short look to see that nothing arrives that should not.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

  PtyPair pty;
  // Records of calls that may still be pending when a test ends: TearDown's close
  // completes them, so they live as long as the fixture.
  Overlapped read, write, wait;
  DWORD mask = 0;
  BYTE in[256];
  std::vector<BYTE> big = Pattern(1 << 20, 3);
  HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(PtyIo, MebibyteEachWayArrivesIntactThroughOverlappedCalls) {
  constexpr size_t kSize = 1 << 20;
  const std::vector<BYTE> down = Pattern(kSize, 1);  // far end to device
  const std::vector<BYTE> up = Pattern(kSize, 2);    // device to far end
  ASSERT_EQ(std::set<BYTE>(down.begin(), down.end()).size(), 256u);

  std::vector<BYTE> gotUp(kSize);
  std::atomic<bool> farOk{true};
  std::thread farWriter([&] { farOk = pty.WriteAll(down.data(), down.size()) && farOk; });
  std::thread farReader([&] { farOk = pty.ReadExactly(gotUp.data(), gotUp.size()) && farOk; });

  std::atomic<bool> writesOk{true};
  std::thread deviceWriter([&] {
    Overlapped o;
    for (size_t at = 0; at < kSize && writesOk;) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(4096, kSize - at));
      DWORD n = 0;
      if (!WriteFile(h, up.data() + at, chunk, &n, &o.ov)) {
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h, &o.ov, &n, TRUE)) {
          writesOk = false;
          break;
        }
      }
      at += n;
    }
  });

  std::vector<BYTE> gotDown;
  gotDown.reserve(kSize);
  Overlapped o;
  BYTE block[256];
  bool readsOk = true;
  while (readsOk && gotDown.size() < kSize) {
    DWORD n = 0;
    if (!ReadFile(h, block, sizeof block, &n, &o.ov)) {
      readsOk = GetLastError() == ERROR_IO_PENDING && o.Signalled() &&
                GetOverlappedResult(h, &o.ov, &n, TRUE);
    }
    gotDown.insert(gotDown.end(), block, block + n);
  }
  if (!readsOk) PurgeComm(h, PURGE_TXABORT);  // lets the writer thread end
  deviceWriter.join();
  if (!readsOk || !writesOk) pty.CloseMaster();  // lets the far end's threads end
  farWriter.join();
  farReader.join();
  ASSERT_TRUE(readsOk);
  ASSERT_TRUE(writesOk);
  ASSERT_TRUE(farOk);
  for (size_t i = 0; i < kSize; ++i) {
    ASSERT_EQ(gotDown[i], down[i]) << "to device, byte " << i;
    ASSERT_EQ(gotUp[i], up[i]) << "from device, byte " << i;
  }
}

TEST_F(PtyIo, CharacterEventComesOncePerArrivalOfNewBytes) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_CTS));
  DWORD n = 0;

  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  ASSERT_TRUE(pty.WriteAll("abc"));
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);

  // The three bytes are still unread, but they were announced: no new event.
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  Settle();
  EXPECT_TRUE(Incomplete(wait));
  ASSERT_TRUE(pty.WriteAll("d"));
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);

  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  ASSERT_TRUE(ReadFile(h, in, sizeof in, &n, &read.ov));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), n), "abcd");
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  Settle();
  EXPECT_TRUE(Incomplete(wait));
  ASSERT_TRUE(pty.WriteAll("e"));
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(PtyIo, EventBetweenWaitsIsKeptForTheNextWait) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  ASSERT_TRUE(SetCommMask(h, 0));  // ends the wait with an empty mask
  ASSERT_TRUE(wait.Signalled());
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, 0u);

  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  ASSERT_TRUE(pty.WriteAll("x"));
  ASSERT_TRUE(WaitForInput(1));  // arrived while nobody waited
  EXPECT_TRUE(WaitCommEvent(h, &mask, &wait.ov));
  EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(PtyIo, PurgesAbortOnlyTheirOwnDirection) {
  ASSERT_TRUE(SetCommMask(h, EV_BREAK));
  DWORD n = 0;
  ExpectPending(ReadFile(h, in, 64, &n, &read.ov));
  // Nobody reads the far end: a large write stays pending.
  ExpectPending(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &write.ov));
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));

  COMSTAT stat{};
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_GT(stat.cbOutQue, 0u);

  ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(read.Signalled());
  EXPECT_FALSE(GetOverlappedResult(h, &read.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(Incomplete(write));
  EXPECT_TRUE(Incomplete(wait));

  ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(write.Signalled());
  EXPECT_FALSE(GetOverlappedResult(h, &write.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_LT(n, big.size());
  EXPECT_TRUE(Incomplete(wait));

  EXPECT_FALSE(PurgeComm(h, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PtyIo, InputQueueCountsUnreadBytes) {
  ASSERT_TRUE(pty.WriteAll("12345"));
  ASSERT_TRUE(WaitForInput(5));
  COMSTAT stat{};
  DWORD errors = 7;
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 5u);
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
}

TEST_F(PtyIo, ReadTimeoutsEndReadsAsTheCallerSetThem) {
  char* buf = reinterpret_cast<char*>(in);
  DWORD n = 99;

  SetTimeouts({kMaxDword, 0, 0, 0, 0});  // what the read thread uses: return at once
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, &read.ov));
  EXPECT_EQ(n, 0u);

  SetTimeouts({kMaxDword, kMaxDword, 5000, 0, 0});  // return at the first byte
  ExpectPending(ReadFile(h, buf, 16, &n, &read.ov));
  ASSERT_TRUE(pty.WriteAll("q"));
  ASSERT_TRUE(read.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "q");

  // A total time-out ends a short read with what came; the clock is the test's.
  static std::atomic<DWORD> now;
  now = 1000;
  struct ClockHook {
    ClockHook() { platform::SetClockForTesting([] { return now.load(); }); }
    ~ClockHook() { platform::SetClockForTesting(nullptr); }
  } hook;
  SetTimeouts({0, 0, 50, 0, 0});
  ExpectPending(ReadFile(h, buf, 16, &n, &read.ov));
  ASSERT_TRUE(pty.WriteAll("xy"));
  Settle();
  EXPECT_TRUE(Incomplete(read));
  now = 1100;
  ASSERT_TRUE(read.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "xy");
}

TEST_F(PtyIo, CallsWithoutOverlappedRecordCompleteBeforeReturning) {
  ASSERT_TRUE(pty.WriteAll("ping"));
  char buf[4];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));  // waits for all four bytes
  EXPECT_EQ(std::string(buf, n), "ping");
  ASSERT_TRUE(WriteFile(h, "pong", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  ASSERT_TRUE(pty.ReadExactly(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST_F(PtyIo, CloseWakesEveryOperationInFlightWithInvalidHandle) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  DWORD n = 0;
  mask = 0xFF;
  ExpectPending(ReadFile(h, in, 16, &n, &read.ov));
  ExpectPending(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &write.ov));
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));

  auto device = platform::LookupHandleAs<platform::CommDevice>(h);
  ASSERT_TRUE(CloseHandle(h));
  const HANDLE closed = h;
  h = INVALID_HANDLE_VALUE;
  for (Overlapped* o : {&read, &write, &wait}) {
    ASSERT_TRUE(o->Signalled());
    EXPECT_FALSE(device->GetOverlappedResult(&o->ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(WaitServiceEnded(device));
  EXPECT_FALSE(device->ReadFile(in, 1, &n, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(closed, in, 1, &n, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PtyIo, FarEndClosingMidStreamIsReportedOnceAndThenStaysQuiet) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_ERR | EV_BREAK));
  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  ASSERT_TRUE(pty.WriteAll("last words"));
  DWORD n = 0;
  std::string got;
  for (int i = 0; i < 5000 && got.size() < 10; ++i) {
    ASSERT_TRUE(ReadFile(h, in, sizeof in, &n, &read.ov));
    got.append(reinterpret_cast<char*>(in), n);
    if (!n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, "last words");
  ASSERT_TRUE(WaitCommEvent(h, &mask, &wait.ov)) << GetLastError();  // the bytes were announced when read
  EXPECT_EQ(mask, EV_RXCHAR);
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  pty.CloseMaster();
  // A reader that waits for arrivals alone is sent to read, and meets the hang-up.
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);

  EXPECT_FALSE(ReadFile(h, in, sizeof in, &n, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(ReadFile(h, in, sizeof in, &n, &read.ov));  // reported once
  EXPECT_EQ(n, 0u);

  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  const uint64_t before = Wakeups(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(Wakeups(h) - before, 2u) << "the service thread spins on the hung-up device";
  EXPECT_TRUE(Incomplete(wait));
  DWORD status = 0xFF;
  ASSERT_TRUE(GetCommModemStatus(h, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, &write.ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PtyIo, ReadPendingAtHangUpEndsWithDeviceNotConnected) {
  DWORD n = 0;
  ExpectPending(ReadFile(h, in, 16, &n, &read.ov));
  pty.CloseMaster();
  ASSERT_TRUE(read.Signalled());
  EXPECT_FALSE(GetOverlappedResult(h, &read.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PtyIo, IdleDeviceWithAWaitPendingDoesNotWake) {
  ASSERT_TRUE(SetCommMask(h, 0x1F9));
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  Settle();
  const uint64_t before = Wakeups(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(Wakeups(h) - before, 1u);
}

// The receive path reads at once through a record without an event, as the read
// thread does; such reads still count for EV_RXCHAR.
TEST_F(PtyIo, ReadsThroughARecordWithoutAnEventAreAnnouncedOnce) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  OVERLAPPED bare{};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, in, sizeof in, &n, &bare));
  EXPECT_EQ(n, 0u);

  ASSERT_TRUE(pty.WriteAll("unseen"));
  std::string got;
  for (int i = 0; i < 5000 && got.size() < 6; ++i) {
    ASSERT_TRUE(ReadFile(h, in, sizeof in, &n, &bare));
    got.append(reinterpret_cast<char*>(in), n);
    if (!n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, "unseen");
  DWORD transferred = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &bare, &transferred, FALSE));
  EXPECT_EQ(transferred, n);
  // Arrived and read while nobody waited: the next wait reports it, once.
  ASSERT_TRUE(WaitCommEvent(h, &mask, &wait.ov));
  EXPECT_EQ(mask, EV_RXCHAR);
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));

  // Bytes announced first and read afterwards are no new arrival.
  ASSERT_TRUE(pty.WriteAll("seen"));
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);
  ASSERT_TRUE(WaitForInput(4));
  ASSERT_TRUE(ReadFile(h, in, sizeof in, &n, &bare));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), n), "seen");
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  Settle();
  EXPECT_TRUE(Incomplete(wait));
}

// The driver also wakes its readers when the line settings change, with no byte new:
// bytes announced before the change are not announced again after it.
TEST_F(PtyIo, NewLineSettingsAreNoArrival) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  ASSERT_TRUE(pty.WriteAll("abc"));
  ASSERT_TRUE(WaitForInput(3));
  ASSERT_TRUE(WaitCommEvent(h, &mask, &wait.ov));
  EXPECT_EQ(mask, EV_RXCHAR);

  DCB dcb{};
  ASSERT_TRUE(GetCommState(h, &dcb));
  ASSERT_TRUE(SetCommState(h, &dcb));
  ExpectPending(WaitCommEvent(h, &mask, &wait.ov));
  ASSERT_TRUE(pty.WriteAll("d"));
  ASSERT_TRUE(wait.Signalled());
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);
}

// Two readers at once, one through each kind of record: every byte reaches exactly one
// of them, and neither is left hanging.
TEST_F(PtyIo, ConcurrentReadersShareTheStreamWithoutLossOrDuplicates) {
  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  constexpr size_t kSize = 1 << 20;
  const std::vector<BYTE> down = Pattern(kSize, 5);
  std::thread farWriter([&] { pty.WriteAll(down.data(), down.size()); });

  std::atomic<size_t> total{0};
  std::atomic<bool> failed{false};
  auto reader = [&](bool withEvent, std::vector<size_t>& histogram) {
    Overlapped withRecord;
    OVERLAPPED bare{};
    OVERLAPPED* ov = withEvent ? &withRecord.ov : &bare;
    BYTE block[256];
    for (int idle = 0; total < kSize && idle < 5000 && !failed;) {
      DWORD n = 0;
      if (!ReadFile(h, block, sizeof block, &n, ov) && !GetOverlappedResult(h, ov, &n, TRUE)) {
        failed = true;
        break;
      }
      for (DWORD i = 0; i < n; ++i) ++histogram[block[i]];
      total += n;
      if (n) {
        idle = 0;
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  };
  std::vector<size_t> first(256), second(256);
  std::thread a(reader, false, std::ref(first));
  std::thread b(reader, true, std::ref(second));
  a.join();
  b.join();
  farWriter.join();
  ASSERT_FALSE(failed) << GetLastError();
  ASSERT_EQ(total.load(), kSize);
  std::vector<size_t> expected(256);
  for (BYTE v : down) ++expected[v];
  for (int v = 0; v < 256; ++v) EXPECT_EQ(first[v] + second[v], expected[v]) << "byte value " << v;
}

// A close while a reader streams waits for the read under way; the reader then meets
// the closed handle instead of a released descriptor.
TEST_F(PtyIo, CloseWhileAReaderStreamsEndsTheReaderCleanly) {
  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  std::atomic<bool> stop{false};
  std::thread farWriter([&] {
    const std::vector<BYTE> chunk = Pattern(4096, 7);
    while (!stop) {
      // Non-blocking: once nobody reads, the writer only waits for the stop.
      if (::write(pty.Master(), chunk.data(), chunk.size()) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<size_t> got{0};
  std::atomic<DWORD> lastError{0};
  const HANDLE device = h;
  std::thread reader([&] {
    OVERLAPPED bare{};
    BYTE block[256];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(device, block, sizeof block, &n, &bare)) {
        lastError = GetLastError();
        return;
      }
      got += n;
    }
  });
  while (got < 64 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(CloseHandle(h));
  h = INVALID_HANDLE_VALUE;
  reader.join();
  EXPECT_EQ(lastError.load(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  stop = true;
  farWriter.join();
}

// Holds the next call that passes it until Open; lets a test put a call of the service
// at the one moment a real driver only meets now and then.
class Gate {
 public:
  void Arm() {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = true;
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
  }
  // Bounded, so that a broken layer fails the test instead of hanging it.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = false;
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool held_ = false;
};

// A line over one end of a socket pair, with a gate in its reads and one in the question
// the service thread asks it just before it sleeps (while a wait for line events is pending).
class GatedLine : public platform::CommLine {
 public:
  GatedLine(int fd, Gate& reads, Gate& sleeps) : fd_(fd), reads_(reads), sleeps_(sleeps) {}
  ~GatedLine() override { Close(); }
  int PollFd() const override { return fd_; }
  void Prepare(DCB* initial) override {
    *initial = DCB{};
    initial->DCBlength = sizeof(DCB);
    initial->BaudRate = 9600;
    initial->ByteSize = 8;
  }
  long Read(void* buffer, DWORD len, DWORD* error) override {
    reads_.Pass();
    const ssize_t n = ::read(fd_, buffer, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN) return 0;
    *error = ERROR_GEN_FAILURE;
    return -1;
  }
  long Write(const void* buffer, DWORD len, DWORD*) override {
    const ssize_t n = ::write(fd_, buffer, len);
    return n > 0 ? static_cast<long>(n) : 0;
  }
  DWORD InQueue() override {
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
  }
  DWORD OutQueue() override { return 0; }
  void Clear(DWORD) override {}
  bool ApplyState(const DCB&, DWORD*) override { return true; }
  BOOL Escape(DWORD, DWORD*) override { return TRUE; }
  DWORD ModemStatus() override { return 0; }
  void TakeLineChanges(DWORD*, DWORD*) override {}
  DWORD LineSampleInterval() const override {
    sleeps_.Pass();
    return 0;
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  Gate& reads_;
  Gate& sleeps_;
};

class HeldLineDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    far_ = fds[1];
    auto line = std::make_unique<GatedLine>(fds[0], reads, sleeps);
    service = std::make_unique<platform::CommService>(std::move(line), true);
  }
  void TearDown() override {
    reads.Open();
    sleeps.Open();
    if (reader_.joinable()) reader_.join();
    service.reset();  // the close completes whatever is still pending
    if (far_ >= 0) ::close(far_);
  }
  void SetTimeouts(COMMTIMEOUTS t) { ASSERT_TRUE(service->SetCommTimeouts(&t)); }
  void Send(const std::string& s) {
    ASSERT_EQ(::write(far_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void ExpectPending(BOOL started) {
    EXPECT_FALSE(started);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // The bytes a read ended with, or its error.
  std::string Result(Overlapped& o, const BYTE* buffer) {
    DWORD n = 0;
    if (!o.Signalled() || !service->GetOverlappedResult(&o.ov, &n, TRUE))
      return "error " + std::to_string(GetLastError());
    return std::string(reinterpret_cast<const char*>(buffer), n);
  }
  // A read of four bytes on `first` that is held inside the line, after it took the
  // turn to read without the service's lock.
  void HoldARead() {
    reads.Arm();
    reader_ = std::thread([this] {
      DWORD n = 0;
      const BOOL started = service->ReadFile(firstIn, sizeof firstIn, &n, &first.ov);
      heldReadError = started ? 0 : GetLastError();
    });
    ASSERT_TRUE(reads.WaitHeld());
  }
  void LetTheReadGo() {
    reads.Open();
    reader_.join();
  }

  Gate reads, sleeps;
  // Records and buffers of calls that may still be pending when a test ends.
  Overlapped first, second, wait;
  BYTE firstIn[4], secondIn[2];
  DWORD mask = 0;
  std::atomic<DWORD> heldReadError{0};
  std::unique_ptr<platform::CommService> service;

 private:
  std::thread reader_;
  int far_ = -1;
};

// New bytes come and are read while the service thread is about to sleep with a wait
// pending: their edge then finds nothing to read, so the read has to see to the wait.
TEST_F(HeldLineDevice, BytesReadJustBeforeTheServiceThreadSleepsAreAnnounced) {
  SetTimeouts({kMaxDword, 0, 0, 0, 0});
  // A line event in the mask makes the service thread ask the line before it sleeps.
  ASSERT_TRUE(service->SetCommMask(EV_RXCHAR | EV_CTS));
  // Once it has slept, each round of the service thread starts by taking the wake-ups
  // made before it: the held round has none left that would make it look again.
  for (int i = 0; i < 10000 && service->ServiceWakeupsForTesting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sleeps.Arm();
  ExpectPending(service->WaitCommEvent(&mask, &wait.ov));
  ASSERT_TRUE(sleeps.WaitHeld());
  Send("x");
  OVERLAPPED bare{};
  BYTE in[8];
  DWORD n = 0;
  ASSERT_TRUE(service->ReadFile(in, sizeof in, &n, &bare));
  EXPECT_EQ(n, 1u);
  sleeps.Open();
  ASSERT_TRUE(wait.Signalled());
  ASSERT_TRUE(service->GetOverlappedResult(&wait.ov, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR);
}

// A read made while the read before it takes bytes without the lock still comes after it.
TEST_F(HeldLineDevice, ReadsKeepTheirOrderWhenOneIsMadeWhileAnotherTakesBytes) {
  SetTimeouts({0, 0, 0, 0, 0});  // a read waits for all its bytes
  Send("ab");
  HoldARead();
  DWORD n = 0;
  ExpectPending(service->ReadFile(secondIn, sizeof secondIn, &n, &second.ov));
  LetTheReadGo();
  EXPECT_EQ(heldReadError.load(), static_cast<DWORD>(ERROR_IO_PENDING));
  Send("cd");
  EXPECT_EQ(Result(first, firstIn), "abcd");
  Send("ef");
  EXPECT_EQ(Result(second, secondIn), "ef");
}

// An input purge aborts a read that was taking bytes when it came, as it aborts the
// reads already pending.
TEST_F(HeldLineDevice, AnInputPurgeAbortsAReadThatIsTakingBytes) {
  SetTimeouts({0, 0, 0, 0, 0});
  HoldARead();
  ASSERT_TRUE(service->PurgeComm(PURGE_RXABORT));
  LetTheReadGo();
  EXPECT_EQ(heldReadError.load(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(first.Signalled());
  DWORD n = 0;
  EXPECT_FALSE(service->GetOverlappedResult(&first.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

}  // namespace
