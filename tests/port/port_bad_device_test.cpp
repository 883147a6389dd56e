// The port component opened on things that are not a usable serial port, and closed
// with a trace or log file that cannot be written: each gives an error that names the
// cause, leaves the port closed (or, for the files, open until the next close), and
// leaves what the COM link points at as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/support/PortHolder.h"
#include "port/AdPort.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"
#include "port/support/ScratchFiles.h"

using namespace porttest;

namespace {

constexpr int kCom = 6;
constexpr const char* kNotFound = "ie_BadId - Specified comport doesn't exist";
constexpr const char* kInUse = "ie_Open - device already open";

std::string OpenError(TApdComPort& port) {
  try {
    port.SetOpen(true);
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

void ExpectClosed(const TApdComPort& port) {
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.OpenState, osClosed);
  EXPECT_EQ(port.Dispatcher, nullptr);
  EXPECT_EQ(port.NotifyWindow, 0);
}

struct FileState {
  bool exists = false;
  mode_t mode = 0;
  off_t size = 0;
  dev_t rdev = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode, S_ISREG(st.st_mode) ? st.st_size : 0, st.st_rdev};
}

// A major number no driver on this machine has registered: a node with it opens
// nothing (never the console's or a serial driver's number).
int UnusedCharMajor() {
  std::ifstream devices("/proc/devices");
  std::set<int> used;
  std::string line;
  bool chars = false;
  while (std::getline(devices, line)) {
    if (line == "Character devices:") chars = true;
    else if (line == "Block devices:") chars = false;
    else if (chars) used.insert(std::atoi(line.c_str()));
  }
  // 234-254 is the range for dynamic majors; take one that nothing holds.
  for (int major = 254; major >= 234; --major)
    if (!used.count(major)) return major;
  return -1;
}

}  // namespace

TEST(PortBadDevice, ALinkToAnythingButATerminalReadsAsNoSuchPortAndTouchesNothing) {
  scratch::ScratchFolder dir;
  ASSERT_TRUE(dir.ok());
  scratch::WriteFile(dir / "plain", "not a terminal");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string target;
  };
  std::vector<Case> cases = {
      {"regular file", dir / "plain"}, {"folder", dir / "folder"},       {"FIFO", dir / "fifo"},
      {"/dev/null", "/dev/null"},      {"dangling link", dir / "gone"},
  };
  const int major = UnusedCharMajor();
  if (geteuid() == 0 && major > 0) {
    ASSERT_EQ(mknod((dir / "nodriver").c_str(), S_IFCHR | 0600, makedev(major, 0)), 0);
    cases.push_back({"device node without a driver", dir / "nodriver"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedComMap map;
    map.Link(kCom, c.target);
    const FileState before = StateOf(c.target);
    TApdComPort port(nullptr);
    port.SetPromptForPort(false);
    port.SetComNumber(kCom);
    EXPECT_EQ(OpenError(port), kNotFound);
    ExpectClosed(port);
    EXPECT_EQ(StateOf(c.target), before);
    // Asked again, it says the same: the failed open left nothing held.
    EXPECT_EQ(OpenError(port), kNotFound);
  }
  EXPECT_EQ(scratch::ReadFile(dir / "plain"), "not a terminal");
}

TEST(PortBadDevice, APortHeldByAnotherProgramReadsAsInUseAndStaysHeld) {
  ScopedComMap map;
  for (auto way : {serialtest::PortHolder::Way::Flock, serialtest::PortHolder::Way::ExclusiveMode}) {
    SCOPED_TRACE(way == serialtest::PortHolder::Way::Flock ? "flock" : "exclusive mode");
    PseudoTerminal pty(map, kCom);
    ASSERT_TRUE(pty.Ok());
    const std::string slave = std::filesystem::read_symlink(std::getenv("DORUVURA_DEVICES") +
                                                            std::string("/COM") + std::to_string(kCom));
    TApdComPort port(nullptr);
    port.SetPromptForPort(false);
    port.SetComNumber(kCom);
    {
      serialtest::PortHolder holder(slave, way);
      ASSERT_TRUE(holder.holding());
      EXPECT_EQ(OpenError(port), kInUse);
      ExpectClosed(port);
    }
    // Once the other program lets go, the same port opens. Exclusive mode stays on
    // a pseudo-terminal whose master lives on, and is left alone.
    if (way == serialtest::PortHolder::Way::Flock) {
      EXPECT_EQ(OpenError(port), "");
      EXPECT_TRUE(port.Open());
      port.SetOpen(false);
    }
  }
}

namespace {

// An open port with a trace or a log on that goes to a file that cannot be written.
struct UnwritableFile {
  const char* what;
  bool trace;
  std::string name;        // the file name the port is given
  const char* text;        // the error the close raises
};

void TurnOn(TApdComPort& port, const UnwritableFile& c) {
  if (c.trace) {
    port.SetTraceName(c.name);
    port.SetTracing(tlOn);
  } else {
    port.SetLogName(c.name);
    port.SetLogging(tlOn);
  }
}

std::vector<UnwritableFile> UnwritableFiles() {
  // A folder in the working directory where the file should be.
  return {{"log name taken by a folder", false, "ZIVA.LOG", "File access denied"},
          {"trace on a full disk", true, "/dev/full", "Disk is full"}};
}

}  // namespace

TEST(PortBadDevice, ATraceOrLogThatCannotBeWrittenFailsTheFirstCloseWithItsCause) {
  for (const UnwritableFile& c : UnwritableFiles()) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ScopedWorkingDirectory cwd(dir.Path());
    std::filesystem::create_directory(dir.File("ZIVA.LOG"));
    PortFixture f;
    TurnOn(*f.Port, c);
    f.Port->SetOpen(true);
    f.Port->SendText("AT\r");
    std::string text;
    try {
      f.Port->SetOpen(false);
    } catch (const Exception& e) {
      text = e.Message;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(f.Port->Open());
    // The failed write emptied that trace or log: the second close writes nothing.
    f.Port->SetOpen(false);
    ExpectClosed(*f.Port);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("ZIVA.LOG")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("ZIVA.LOG")));
  }
}

TEST(PortBadDevice, DestroyingAnOpenPortWhoseFileCannotBeWrittenShowsTheErrorAndCloses) {
  for (const UnwritableFile& c : UnwritableFiles()) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ScopedWorkingDirectory cwd(dir.Path());
    std::filesystem::create_directory(dir.File("ZIVA.LOG"));
    ModalRecorder boxes;
    auto f = std::make_unique<PortFixture>();
    UserLog log;
    CallbackUser user(log, "user");
    f->Port->AttachStateCallback(user.StateCallback());
    TurnOn(*f->Port, c);
    f->Port->SetOpen(true);
    f->Port->SendText("AT\r");
    const std::shared_ptr<platform::VirtualPort> device = f->Com.Local;
    f.reset();
    EXPECT_FALSE(device->IsOpen());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].find(c.text), std::string::npos) << boxes.Boxes()[0];
    EXPECT_EQ(log.Entries, (std::vector<std::string>{"user:opened", "user:closing", "user:closed"}));
  }
}

TEST(PortBadDevice, DestroyingAnOpenPortWithBothFilesUnwritableAndTrafficShowsBothAndCloses) {
  TempFolder dir;
  ScopedWorkingDirectory cwd(dir.Path());
  std::filesystem::create_directory(dir.File("ZIVA.LOG"));
  ModalRecorder boxes;
  auto f = std::make_unique<PortFixture>();
  for (const UnwritableFile& c : UnwritableFiles()) TurnOn(*f->Port, c);
  f->Port->SetOpen(true);
  f->Port->SendText("AT\r");
  // Bytes keep arriving while the port closes, so the trace is never empty for long.
  std::atomic<bool> stop{false};
  std::thread far([&] {
    while (!stop) f->Com.Remote->Send("RING\r\n");
  });
  const std::shared_ptr<platform::VirtualPort> device = f->Com.Local;
  f->Port.reset();
  stop = true;
  far.join();
  EXPECT_FALSE(device->IsOpen());
  const std::vector<std::string> texts = boxes.Boxes();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Disk is full"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("File access denied"), std::string::npos) << texts[1];
}
