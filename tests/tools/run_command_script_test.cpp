// The run command's script (scripts/run-app.sh) and the install it starts
// (scripts/install-deps.sh), run from copies in a scratch tree of the test's own. The
// program, the build, apt and, where a case says so, the simulated modem are stand-ins
// (shell scripts that record how they were started), so no X server is needed; the
// cases about the module's end run this build's simulated modem.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "x11/support/Processes.h"

namespace {

namespace fs = std::filesystem;
using x11test::Slurp;
using x11test::WaitFor;

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms::owner_all);
}

struct Stat {
  pid_t parent = 0;
  char state = 0;  // 0 when the process is gone
};

Stat StatOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t name = stat.rfind(')');
  Stat s;
  if (name == std::string::npos || name + 4 >= stat.size()) return s;
  std::istringstream(stat.substr(name + 2)) >> s.state >> s.parent;
  return s;
}

// Gone, or a zombie nobody has waited for yet.
bool Ended(pid_t pid) {
  const char state = StatOf(pid).state;
  return state == 0 || state == 'Z';
}

// The processes whose parent is `parent`, live or zombies.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (StatOf(pid).parent == parent) children.push_back(pid);
  }
  return children;
}

// The processes that hold a write end of the pipe that is descriptor `fd` of `pid`.
std::set<pid_t> WritersOf(pid_t pid, int fd) {
  struct stat pipe;
  if (stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &pipe) != 0) return {};
  std::set<pid_t> writers;
  std::error_code e;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& entry : fs::directory_iterator(process.path() / "fd", e)) {
      struct stat s;
      if (stat(entry.path().c_str(), &s) != 0 || s.st_dev != pipe.st_dev || s.st_ino != pipe.st_ino) continue;
      std::ifstream info(process.path() / "fdinfo" / entry.path().filename());
      for (std::string key; info >> key;)
        if (key == "flags:") {
          std::string flags;
          info >> flags;
          if ((std::stoi(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) writers.insert(std::stoi(name));
          break;
        }
    }
  }
  return writers;
}

std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// What a stand-in for the program does once it has recorded its start.
enum class Program { kEnds, kStays };

// A scratch tree with copies of the two scripts, stand-ins for cmake, apt-get, sudo and
// dpkg-query first on PATH, and a temporary folder for the run (TMPDIR). The stand-ins
// append a line per call to calls; the program's stand-in writes started.
class ScratchTree {
 public:
  explicit ScratchTree(Program program) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir = fs::temp_directory_path() / ("run-app-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    for (const char* d : {"scripts", "bin", "tmp", "build/app/app", "build/app/tools"}) fs::create_directories(dir / d);
    fs::copy_file(RUN_APP, dir / "scripts" / "run-app.sh");
    fs::copy_file(INSTALL_DEPS, dir / "scripts" / "install-deps.sh");
    const std::string d = dir.string();
    Write(dir / "program",
          "#!/bin/bash\n"
          "{ echo \"pid $$\"; echo \"com1 $(readlink \"$DORUVURA_DEVICES/COM1\" 2>/dev/null)\"; } >" + d +
              "/started.part\n"
              "mv " + d + "/started.part " + d + "/started\n" +
              (program == Program::kStays ? "exec sleep infinity\n" : ""));
    // Configure makes the build folder's files; a build makes the program unless it
    // is there (ninja's line then) or the tree's build is to fail.
    Write(dir / "bin" / "cmake",
          "#!/bin/sh\n"
          "echo \"cmake $*\" >>" + d + "/calls\n"
          "if [ \"$1\" != --build ]; then\n"
          "  echo '-- Could NOT find XKB (missing: XKB_LIBRARY)'; touch build/app/build.ninja build/app/CMakeCache.txt\n"
          "elif [ -e " + d + "/build-fails ]; then\n"
          "  echo 'app/doruvura.cpp:1:1: error: the build fails'; exit 1\n"
          "elif [ -e build/app/app/doruvura ]; then\n"
          "  echo '[0/2] Re-checking globbed directories...'; echo 'ninja: no work to do.'\n"
          "else\n"
          "  echo '[0/2] Re-checking globbed directories...'\n"
          "  echo '[1/1] Linking CXX executable app/doruvura'; cp " + d + "/program build/app/app/doruvura\n"
          "fi\n");
    Write(dir / "bin" / "apt-get", "#!/bin/sh\necho \"apt-get $*\" >>" + d + "/calls\n");
    Write(dir / "bin" / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    Write(dir / "bin" / "dpkg-query",
          "#!/bin/sh\necho \"dpkg-query $*\" >>" + d + "/calls\n[ -e " + d +
              "/nothing-installed ] && exit 1\nprintf 'install ok installed'\n");
  }
  ~ScratchTree() {
    std::error_code e;
    fs::remove_all(dir, e);
  }

  // A tree whose program is built and whose build folder is configured.
  void Built() {
    fs::copy_file(dir / "program", dir / "build/app/app/doruvura");
    Write(dir / "build/app/build.ninja", "");
    Write(dir / "build/app/CMakeCache.txt", "");
  }
  void WithTheSimulatedModem() { fs::create_symlink(SIMULATED_MODEM, dir / "build/app/tools/simulated-modem"); }
  void Mark(const char* name) { Write(dir / name, ""); }

  // The environment: this process's, with a display, and `extra` last, each entry
  // replacing one of the same name.
  std::vector<std::string> Env(const std::vector<std::string>& extra) const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const char* name : {"CDPATH", "DORUVURA_BUILD", "DORUVURA_DEVICES", "WAYLAND_DISPLAY"}) env.erase(name);
    std::vector<std::string> all = {"PATH=" + (dir / "bin").string() + ":" + getenv("PATH"),
                                    "TMPDIR=" + (dir / "tmp").string(), "DISPLAY=:99"};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const std::string& entry : all) env[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> out;
    for (const auto& [name, entry] : env) out.push_back(entry);
    return out;
  }

  // Starts `bash -c command` in the tree, standard input on /dev/null, standard output
  // and error to the files out and err.
  pid_t Start(const std::string& command, const std::vector<std::string>& extra = {}) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {"bash", "-c", command}, env = Env(extra);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs it to its end; its exit status, or 128 + the signal that ended it.
  int Run(const std::string& command, const std::vector<std::string>& extra = {}) const {
    const pid_t pid = Start(command, extra);
    int raw = 0;
    if (pid <= 0 || waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  std::string Out() const { return Slurp(dir / "out"); }
  std::string Err() const { return Slurp(dir / "err"); }
  std::string Calls() const { return Slurp(dir / "calls"); }
  std::string Started() const { return Slurp(dir / "started"); }
  // The value of the program's line `key`, or "" when it did not start.
  std::string Started(const std::string& key) const {
    std::istringstream in(Started());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "";
  }
  // Whether a COM map folder of a run is still there.
  bool ComMapLeft() const { return !fs::is_empty(dir / "tmp"); }

  fs::path dir;
};

// Each case is this process's subreaper, so that what outlives a script (the modem's
// shell, started apart from it) is this process's to wait for, and is waited for as the
// case ends.
class RunApp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (pid_t pid : stop_)
      if (pid > 0 && !Ended(pid)) kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([] { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }))
        << "a process of the run is left";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    tree_.reset();
  }
  // Removed once nothing of the case's runs is left to use it.
  ScratchTree& Tree(Program program) {
    tree_ = std::make_unique<ScratchTree>(program);
    return *tree_;
  }

  std::unique_ptr<ScratchTree> tree_;
  // What a failed case may leave running.
  std::vector<pid_t> stop_;
};

const char* const kRun = "bash scripts/run-app.sh";
const char* const kRunSimulated = "bash scripts/run-app.sh --simulated-modem";

struct CdPathCase {
  const char* name;
  std::vector<std::string> env;
};

void PrintTo(const CdPathCase& c, std::ostream* os) { *os << c.name; }

class ExportedCdPath : public RunApp, public ::testing::WithParamInterface<CdPathCase> {};

// cd prints the folder it found through CDPATH, which a $(cd … && pwd) takes in.
TEST_P(ExportedCdPath, StillLeadsToTheBuiltProgramAndTheModem) {
  ScratchTree& tree = Tree(Program::kEnds);
  tree.Built();
  tree.WithTheSimulatedModem();
  std::vector<std::string> env = GetParam().env;
  env.push_back("CDPATH=.");
  EXPECT_EQ(tree.Run(kRunSimulated, env), 0) << tree.Err();
  EXPECT_EQ(tree.Started("com1").rfind("/dev/pts/", 0), 0u) << "the program did not start with COM1 on the modem\n"
                                                            << tree.Err();
  EXPECT_EQ(tree.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ExportedCdPath,
                         ::testing::Values(CdPathCase{"TheTreesOwnBuild", {}},
                                           CdPathCase{"RelativeBuildFolder", {"DORUVURA_BUILD=build/app"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunApp, WithNoDisplayItSaysSoBeforeInstallingOrBuilding) {
  ScratchTree& tree = Tree(Program::kEnds);
  EXPECT_EQ(tree.Run(kRunSimulated, {"DISPLAY=", "WAYLAND_DISPLAY="}), 1);
  EXPECT_EQ(tree.Calls(), "") << "it installed or built first";
  const std::string err = tree.Err();
  EXPECT_NE(err.find("No display"), std::string::npos) << err;
  EXPECT_NE(err.find("xvfb-run -a bash scripts/run-app.sh --simulated-modem"), std::string::npos) << err;
  EXPECT_NE(err.find("package xvfb"), std::string::npos) << "it does not say where xvfb-run comes from\n" << err;
  EXPECT_EQ(tree.Started(), "");
}

TEST_F(RunApp, ConfiguresOnlyABuildFolderThatIsNotConfiguredYet) {
  ScratchTree& tree = Tree(Program::kEnds);
  for (const char* expected : {"configure build ", "configure build build "}) {
    fs::remove(tree.dir / "started");
    ASSERT_EQ(tree.Run(kRun), 0) << tree.Err();
    EXPECT_NE(tree.Started(), "");
    std::istringstream in(tree.Calls());
    std::string steps;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("cmake -S . -B build/app ", 0) == 0) steps += "configure ";
      if (line.rfind("cmake --build build/app ", 0) == 0) steps += "build ";
    }
    EXPECT_EQ(steps, expected);
  }
}

struct BuildCase {
  const char* name;
  void (*prepare)(ScratchTree&);
  const char* before;  // bash's, before the command
  int status;
  const char* shown;  // what standard output and error hold together, in full when `whole`
  bool whole;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class WhatTheBuildSays : public RunApp, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(WhatTheBuildSays, IsShownWhenItDidSomething) {
  const BuildCase& c = GetParam();
  ScratchTree& tree = Tree(Program::kEnds);
  c.prepare(tree);
  EXPECT_EQ(tree.Run(std::string(c.before) + "exec " + kRun), c.status);
  const std::string shown = tree.Out() + tree.Err();
  if (c.whole) EXPECT_EQ(shown, c.shown);
  else EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  EXPECT_EQ(tree.Started() != "", c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, WhatTheBuildSays,
    ::testing::Values(BuildCase{"NothingToDo", [](ScratchTree& t) { t.Built(); }, "", 0, "", true},
                      BuildCase{"Work", [](ScratchTree&) {}, "", 0, "[1/1] Linking CXX executable app/doruvura\n", false},
                      BuildCase{"Failing", [](ScratchTree& t) { t.Mark("build-fails"); }, "", 1,
                                "error: the build fails", false},
                      // The reader has ended before the command starts: the build goes on.
                      BuildCase{"WorkIntoAPipeThatHasGone", [](ScratchTree&) {}, "exec > >(exit 0); wait $!; ", 0,
                                "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The packages apt-get was asked to install.
std::set<std::string> AskedFor(const std::string& calls) {
  const std::string install = "apt-get install -y ";
  const size_t at = calls.find(install);
  if (at == std::string::npos) return {};
  return Words(calls.substr(at + install.size(), calls.find('\n', at) - at - install.size()));
}

TEST_F(RunApp, InstallsForTheProgramWhatItsBuildNeedsAndNoTestTools) {
  ScratchTree& tree = Tree(Program::kEnds);
  tree.Mark("nothing-installed");
  ASSERT_EQ(tree.Run("bash scripts/install-deps.sh"), 0) << tree.Err();
  const std::set<std::string> whole = AskedFor(tree.Calls());
  fs::remove(tree.dir / "calls");
  ASSERT_EQ(tree.Run("bash scripts/install-deps.sh --app"), 0) << tree.Err();
  const std::set<std::string> app = AskedFor(tree.Calls());
  fs::remove(tree.dir / "calls");
  ASSERT_EQ(tree.Run(kRun), 0) << tree.Err();
  EXPECT_EQ(AskedFor(tree.Calls()), app) << "the program's first run installs another set";

  for (const char* p : {"build-essential", "cmake", "ninja-build", "pkg-config", "qt6-base-dev", "qt6-qpa-plugins",
                        "libgl-dev", "fonts-dejavu-core", "fonts-liberation2"})
    EXPECT_EQ(app.count(p), 1u) << p << " is missing from the program's set";
  for (const char* p : {"clang", "libgtest-dev", "libgmock-dev", "libvterm-dev", "picocom", "tmux", "xdotool", "xclip"}) {
    EXPECT_EQ(app.count(p), 0u) << p << " is in the program's set";
    EXPECT_EQ(whole.count(p), 1u) << p << " is missing from the whole set";
  }
  for (const std::string& p : app) EXPECT_EQ(whole.count(p), 1u) << p << " is in the program's set alone";
}

// The shell that waits for the module and removes the COM map folder, the module's
// parent, may end during the run; the program reaps no children.
TEST_F(RunApp, AModemKilledDuringTheRunLeavesNothingOfItsOwnToTheProgram) {
  ScratchTree& tree = Tree(Program::kStays);
  tree.Built();
  tree.WithTheSimulatedModem();
  const pid_t command = tree.Start(kRunSimulated, {"DORUVURA_BUILD=" + (tree.dir / "build/app").string()});
  stop_.push_back(command);
  ASSERT_TRUE(WaitFor([&] { return tree.Started("pid") != "" || Ended(command); })) << tree.Err();
  const pid_t program = std::stoi(tree.Started("pid"));
  ASSERT_EQ(program, command) << "the command's pid is not the program's";
  const std::string out = tree.Out();
  const std::string line = "COM1 is the simulated modem (pid ";
  ASSERT_EQ(out.rfind(line, 0), 0u) << out;
  const pid_t modem = std::stoi(out.substr(line.size()));
  stop_.push_back(modem);
  const pid_t shell = StatOf(modem).parent;
  ASSERT_GT(shell, 1);
  EXPECT_EQ(ChildrenOf(program), std::vector<pid_t>{}) << "the program has children of the run";
  // So that the modem ends at end of file once the program's process has ended.
  EXPECT_EQ(WritersOf(modem, 0), std::set<pid_t>{program}) << "the modem's input is written by others too";

  ASSERT_EQ(kill(modem, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return Ended(shell) && !tree.ComMapLeft(); }));
  for (pid_t child : ChildrenOf(program)) ADD_FAILURE() << "process " << child << " (" << StatOf(child).state
                                                         << ") is the program's child";
  EXPECT_FALSE(Ended(program)) << "the program ended with the modem";
}

struct ModemCase {
  const char* name;
  const char* modem;  // the body of the modem's stand-in; PTY names a live terminal
};

void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.name; }

class AModemThatDidNotStart : public RunApp, public ::testing::WithParamInterface<ModemCase> {
 protected:
  void TearDown() override {
    if (terminal_ >= 0) close(terminal_);
    RunApp::TearDown();
  }
  int terminal_ = -1;
};

TEST_P(AModemThatDidNotStart, IsSaidSoAndStartsNoProgram) {
  ScratchTree& tree = Tree(Program::kEnds);
  tree.Built();
  terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal_, 0);
  ASSERT_EQ(grantpt(terminal_), 0);
  ASSERT_EQ(unlockpt(terminal_), 0);
  Write(tree.dir / "build/app/tools/simulated-modem",
        std::string("#!/bin/bash\necho $$ >") + (tree.dir / "modem").string() + "\n" + GetParam().modem + "\n");
  EXPECT_EQ(tree.Run(kRunSimulated, {"DORUVURA_BUILD=build/app", std::string("PTY=") + ptsname(terminal_)}), 1);
  EXPECT_EQ(tree.Err(), "The simulated modem did not start.\n");
  EXPECT_EQ(tree.Started(), "") << "the program started";
  EXPECT_FALSE(tree.ComMapLeft());
  const std::string modem = Slurp(tree.dir / "modem");
  ASSERT_NE(modem, "") << "the stand-in did not run";
  EXPECT_TRUE(WaitFor([&] { return Ended(std::stoi(modem)); })) << "the modem is left running";
}

INSTANTIATE_TEST_SUITE_P(
    Modems, AModemThatDidNotStart,
    ::testing::Values(ModemCase{"EndsAfterNamingNoTerminal", "echo /dev/null"},
                      ModemCase{"StaysAfterSayingSomethingElse", "echo 'no pseudo-terminal'; exec cat >/dev/null"},
                      ModemCase{"NamesAPtsDeviceThatIsNoTerminal", "echo /dev/pts/ptmx; exec cat >/dev/null"},
                      ModemCase{"NamesATerminalThatIsNotThere", "echo /dev/pts/999999; exec cat >/dev/null"},
                      // One write: the line and what follows it are there together.
                      ModemCase{"SaysMoreThanItsLine", "printf '%s\\nmore\\n' \"$PTY\"; exec cat >/dev/null"},
                      ModemCase{"EndsSayingNothing", "exit 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
