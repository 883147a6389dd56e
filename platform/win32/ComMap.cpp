/*
 * Maps "\\.\COMn" names to a port: ComNumberFromName parses n, then ResolveComPort looks in three
 * places in turn. First it checks the mutex-guarded map of virtual ports that tests register and
 * unregister. Next it checks the folder named by the environment variable. Last it uses the fixed
 * default table. The map and its mutex are the only shared state, so registration and resolution
 * may run on different threads.
 */
#include "platform/win32/ComMap.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::map<int, std::shared_ptr<VirtualPort>> g_virtual;
}  // namespace

int ComNumberFromName(const char* name) {
  if (!name) return 0;
  const std::string s = name;
  // Eight characters is the shortest name that can match: the four-character prefix, "COM", and
  // one digit.
  if (s.size() < 8 || s.compare(0, 4, "\\\\.\\") != 0) return 0;
  for (int i = 0; i < 3; ++i) {
    // Clearing bit 0x20 folds lower-case letters to upper case, so 'c' (0x63) becomes 'C' (0x43)
    // and "\\.\com3" matches.
    const char c = static_cast<char>(s[4 + i] & ~0x20);
    if (c != "COM"[i]) return 0;
  }
  const std::string digits = s.substr(7);
  // Six digits at most keeps n below 1000000, so n * 10 cannot overflow an int. A leading '0'
  // makes "COM01" give 0.
  if (digits.empty() || digits.size() > 6 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string DefaultComDevice(int n) {
  // For example, COM12 falls in the second range and gives "/dev/ttyUSB" + "1".
  if (n >= 1 && n <= 10) return "/dev/ttyS" + std::to_string(n - 1);
  if (n >= 11 && n <= 30) return "/dev/ttyUSB" + std::to_string(n - 11);
  if (n >= 31 && n <= 50) return "/dev/ttyACM" + std::to_string(n - 31);
  return {};
}

ComTarget ResolveComPort(int n) {
  ComTarget t;
  if (n <= 0) return t;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_virtual.find(n);
    // A virtual port comes back with an empty path.
    if (it != g_virtual.end()) {
      t.port = it->second;
      return t;
    }
  }
  const char* folder = std::getenv(kComMapVariable);
  if (folder && *folder) {
    // Set but missing or without the entry: no such port, rather than real hardware.
    const std::string entry = std::string(folder) + "/COM" + std::to_string(n);
    struct stat st;
    // lstat examines the entry itself, so a link whose target is gone still counts here.
    if (lstat(entry.c_str(), &st) == 0) t.path = entry;
    return t;
  }
  t.path = DefaultComDevice(n);
  return t;
}

void RegisterVirtualComPort(int n, std::shared_ptr<VirtualPort> port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_virtual[n] = std::move(port);
}

void UnregisterVirtualComPort(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_virtual.erase(n);
}

}  // namespace platform
