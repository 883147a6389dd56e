// Opening serial devices: the COM map, exclusive use and the errors of a refused open.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/ComMap.h"
#include "platform/win32/Comm.h"
#include "platform/win32/LastError.h"
#include "platform/win32/SerialDevice.h"
#include "platform/win32/SystemMessages.h"
#include "platform/win32/VirtualPort.h"
#include "support/PtyPair.h"

using namespace serialtest;

namespace {

// Expected COM number for one name; 0 means the name is not read as a COM port at all.
struct NameCase {
  const char* name;
  int number;
};

// Only the device-namespace prefix followed by COM and a plain decimal number yields a number, in
// any letter case. COM0, a leading zero as in COM01, a bare COM, trailing text as in COM3x, a name
// without the prefix, another device family and the empty string all give 0.
TEST(ComNames, OnlyDeviceNamespaceComNamesCarryANumber) {
  const NameCase cases[] = {
      {"\\\\.\\COM1", 1},   {"\\\\.\\com12", 12}, {"\\\\.\\Com50", 50}, {"\\\\.\\COM0", 0},
      {"\\\\.\\COM01", 0},  {"\\\\.\\COM", 0},    {"\\\\.\\COM3x", 0},  {"COM3", 0},
      {"\\\\.\\LPT1", 0},   {"/dev/ttyS0", 0},    {"", 0},
  };
  // The name is streamed into the failure message so a failing row identifies itself.
  for (const NameCase& c : cases) EXPECT_EQ(platform::ComNumberFromName(c.name), c.number) << c.name;
  // A null name is answered with 0 like any other non-COM name.
  EXPECT_EQ(platform::ComNumberFromName(nullptr), 0);
}

// Numbers 1 to 10 map to ttyS0 to ttyS9, 11 to 30 to ttyUSB0 to ttyUSB19, and 31 to 50 to ttyACM0
// to ttyACM19. For example, 31 is the first ACM device. Numbers 0 and 51, just outside the range,
// give an empty path.
TEST(ComNames, DefaultTableCoversFiftyPortsOverThreeDeviceFamilies) {
  const std::pair<int, const char*> cases[] = {
      {1, "/dev/ttyS0"},    {10, "/dev/ttyS9"},    {11, "/dev/ttyUSB0"}, {30, "/dev/ttyUSB19"},
      {31, "/dev/ttyACM0"}, {50, "/dev/ttyACM19"}, {0, ""},              {51, ""},
  };
  for (const auto& [n, path] : cases) EXPECT_EQ(platform::DefaultComDevice(n), path) << n;
}

TEST(ComNames, LockFileNamesFollowTheDevicePathBelowDev) {
  EXPECT_EQ(platform::LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  // A slash left in the path below /dev becomes an underscore, so /dev/pts/3 gives LCK..pts_3.
  EXPECT_EQ(platform::LockFileName("/dev/pts/3"), "LCK..pts_3");
}

// Each test gets a fresh pseudo-terminal pair and an empty temporary folder. The COM-map variable
// is pointed at that folder, so COM names resolve through the links a test creates there.
class ComFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_FALSE(dir.path().empty());
    // The variable is set only after both asserts pass, which is why it is held through a pointer
    // rather than built as a plain member.
    env = std::make_unique<ScopedEnv>(platform::kComMapVariable, dir.path().c_str());
  }
  // Returns 0 when the open succeeds and the last error when it fails. The error is read before
  // any CloseHandle can overwrite it, and a successful handle is closed at once so the probe never
  // leaves the port held.
  DWORD OpenError(const char* name) {
    const HANDLE h = OpenOverlapped(name);
    const DWORD e = GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return 0;
    }
    return e;
  }

  PtyPair pty;
  TempDir dir;
  std::unique_ptr<ScopedEnv> env;
};

TEST_F(ComFolder, ComLinkLeadsToItsDevice) {
  dir.Link("COM5", pty.SlavePath());
  const HANDLE h = OpenOverlapped("\\\\.\\COM5");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // A valid handle is also expected to be a positive value.
  EXPECT_GT(h, 0);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hi", 2, &written, nullptr));
  char got[2];
  // The bytes written through the COM handle must arrive at the master end of the pair, which
  // proves the link led to the slave device.
  ASSERT_TRUE(pty.ReadExactly(got, 2));
  EXPECT_EQ(std::string(got, 2), "hi");
  EXPECT_TRUE(CloseHandle(h));
}

// A dangling link, a link to a regular file and a missing entry all fail the same way. PRN is not
// a COM name at all.
TEST_F(ComFolder, MissingOrUnusableEntriesReadAsNotFound) {
  dir.Link("COM6", dir.path() + "/nothing-here");
  dir.File("COM7", "a plain file is not a terminal");
  EXPECT_EQ(OpenError("\\\\.\\COM4"), ERROR_FILE_NOT_FOUND);  // no entry at all
  EXPECT_EQ(OpenError("\\\\.\\COM6"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenError("\\\\.\\COM7"), ERROR_FILE_NOT_FOUND);
  // The folder alone is the map: the default table is not consulted.
  EXPECT_EQ(OpenError("\\\\.\\COM1"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenError("\\\\.\\PRN"), ERROR_FILE_NOT_FOUND);
}

// For the same number, a registered virtual port wins over the folder's link. Closing the handle
// closes the near end. After unregistering, the name falls through to the folder link and the near
// end stays closed.
TEST_F(ComFolder, RegisteredVirtualPortComesBeforeTheFolder) {
  dir.Link("COM8", pty.SlavePath());
  auto [near, far] = platform::VirtualPort::CreatePair();
  platform::RegisterVirtualComPort(8, near);
  const HANDLE h = OpenOverlapped("\\\\.\\COM8");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(near->IsOpen());
  CloseHandle(h);
  EXPECT_FALSE(near->IsOpen());
  platform::UnregisterVirtualComPort(8);
  const HANDLE again = OpenOverlapped("\\\\.\\COM8");
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(near->IsOpen());
  CloseHandle(again);
}

// The port is refused only while the holder is alive; once it goes out of scope, the same open
// succeeds.
TEST_F(ComFolder, PortHeldByAnotherProcessIsRefusedWithAccessDenied) {
  dir.Link("COM9", pty.SlavePath());
  {
    PortHolder holder(pty.SlavePath());
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(OpenError("\\\\.\\COM9"), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(OpenError("\\\\.\\COM9"), 0u);
}

// The refused open must not clear the holder's exclusive flag as a side effect. The flag is read
// back with TIOCGEXCL on a separate descriptor.
TEST_F(ComFolder, PortInAnotherProgramsExclusiveModeIsRefusedAndLeftExclusive) {
  PortHolder holder(pty.SlavePath(), PortHolder::Way::ExclusiveMode);
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(OpenError(pty.SlavePath().c_str()), ERROR_ACCESS_DENIED);
  if (geteuid() != 0) return;  // only root can look at the device while it is exclusive
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int exclusive = 0;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the holder's exclusive mode was cleared";
  close(fd);
}

TEST_F(ComFolder, DeviceWithoutPermissionIsRefusedWithItsOwnErrorNotAsHeld) {
  // Root ignores file modes: the open runs in a child that drops to an unprivileged user.
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Groups, then gid, then uid are dropped in that order, because after setuid the process could
    // no longer change its gid. Exit code 99 marks a failed drop.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    const HANDLE h = OpenOverlapped(pty.SlavePath());
    // The exit status carries the error code masked to seven bits, with 0 for success, so the
    // parent can compare it with the expected code.
    _exit(h == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0x7F) : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A permission refusal must report its own error rather than ERROR_ACCESS_DENIED, which the
  // other tests use for a port that is held.
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_DEVICE_PERMISSION_DENIED));
  EXPECT_EQ(platform::SystemMessageText(ERROR_DEVICE_PERMISSION_DENIED), "Permission to the device was denied.");
}

TEST_F(ComFolder, OpenDeviceIsExclusiveUntilItsHandleCloses) {
  const HANDLE first = OpenOverlapped(pty.SlavePath());
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // A second open of a device that is already open is refused like a held port.
  EXPECT_EQ(OpenError(pty.SlavePath().c_str()), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(first));
  // Released at once: a probe followed by the real open must work.
  EXPECT_EQ(OpenError(pty.SlavePath().c_str()), 0u);
}

TEST_F(ComFolder, LiveLockFileHoldsThePortAndAStaleOneDoesNot) {
  TempDir locks;
  // Lock files are looked for only in this temporary folder, so the test controls what counts as a
  // live lock.
  platform::SetLockDirectoriesForTesting({locks.path()});
  const std::string lock = platform::LockFileName(pty.SlavePath());

  // The lock content is the pid padded with spaces and ended by a newline, and the liveness of
  // that pid decides the outcome.
  locks.File(lock, "         1\n");  // pid 1 is always alive
  EXPECT_EQ(OpenError(pty.SlavePath().c_str()), ERROR_ACCESS_DENIED);

  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Reaping the child frees its pid, so the lock written next names a process that no longer
  // exists and must be ignored.
  waitpid(child, nullptr, 0);  // a pid that no longer exists
  locks.File(lock, std::to_string(child) + "\n");
  EXPECT_EQ(OpenError(pty.SlavePath().c_str()), 0u);

  platform::SetLockDirectoriesForTesting({});
}

TEST_F(ComFolder, OpeningAndClosingLeavesTheTerminalSettingsAlone) {
  FarSettings before, after;
  ASSERT_TRUE(pty.Settings(&before));
  // Checking the canonical flag first proves that a change by open or close would be visible
  // afterwards.
  ASSERT_TRUE(before.canonical);  // a fresh pty edits lines
  const HANDLE h = OpenOverlapped(pty.SlavePath());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(pty.Settings(&after));
  EXPECT_TRUE(after.canonical);
  EXPECT_EQ(after.baud, before.baud);
  EXPECT_EQ(after.byteSize, before.byteSize);
}

TEST(CreateFileArguments, OnlyExistingDevicesOpen) {
  // A null name fails with ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(CreateFile(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // A disposition other than OPEN_EXISTING is refused with ERROR_INVALID_PARAMETER even though the
  // device exists.
  EXPECT_EQ(CreateFile(pty.SlavePath().c_str(), GENERIC_READ, 0, nullptr, 2 /* create always */, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
