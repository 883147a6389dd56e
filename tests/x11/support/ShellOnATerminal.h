#pragma once
// An interactive shell with job control on a pseudo-terminal the test holds the
// master of, as a terminal window runs one. Header-only.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace x11test {

struct ShellOnATerminal {
  int master = -1;  // -1 when the terminal could not be opened
  pid_t shell = -1;
};

// Starts "bash -i" (no start-up files, no history file) in `dir`, in a session of its
// own whose controlling terminal is a new pseudo-terminal; `extraEnv` is added to this
// process's environment. `masterFlags` are added to the master's O_RDWR | O_NOCTTY.
// SIGHUP, SIGINT and SIGTERM have their default action, however this test was
// started: a shell keeps for its jobs what it was started to ignore.
inline ShellOnATerminal StartShellOnATerminal(const std::string& dir, const std::vector<std::string>& extraEnv,
                                              int masterFlags = O_CLOEXEC) {
  ShellOnATerminal t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY | masterFlags);
  if (t.master < 0) return t;
  if (grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
    close(t.master);
    t.master = -1;
    return t;
  }
  const std::string terminal = ptsname(t.master);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("HISTFILE=");  // no history file to write on the way out
  for (const auto& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
  t.shell = fork();
  if (t.shell == 0) {
    // The terminal opened first after setsid() becomes the session's controlling one.
    setsid();
    for (int s : {SIGHUP, SIGINT, SIGTERM}) signal(s, SIG_DFL);
    const int slave = open(terminal.c_str(), O_RDWR);
    if (slave < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execvpe("bash", const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  return t;
}

}  // namespace x11test
