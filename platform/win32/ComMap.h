#pragma once
// The COM map: where "\\.\COMn" leads. When the environment variable DORUVURA_DEVICES
// names a folder, that folder alone is the map: an entry named COMn (a link to a serial
// device or a pseudo-terminal) is port n. Otherwise the default table holds:
//   COM1-COM10  /dev/ttyS0-/dev/ttyS9
//   COM11-COM30 /dev/ttyUSB0-/dev/ttyUSB19
//   COM31-COM50 /dev/ttyACM0-/dev/ttyACM19
// Virtual ports registered by tests come before both.
#include <memory>
#include <string>

namespace platform {

class VirtualPort;

constexpr const char* kComMapVariable = "DORUVURA_DEVICES";

// The number n of "\\.\COMn" (the letters in any case, n without leading zeros);
// 0 for any other name.
int ComNumberFromName(const char* name);

// The device path of COM n in the default table; empty when the table has none.
std::string DefaultComDevice(int n);

struct ComTarget {
  std::shared_ptr<VirtualPort> port;  // a registered virtual port, or else
  std::string path;                   // the device path; empty when there is no port n
};
ComTarget ResolveComPort(int n);

// Makes COM n lead to a virtual port end until it is unregistered.
void RegisterVirtualComPort(int n, std::shared_ptr<VirtualPort> port);
void UnregisterVirtualComPort(int n);

}  // namespace platform
