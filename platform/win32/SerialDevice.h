#pragma once
// A serial device or pseudo-terminal over termios behind the platform's serial calls.
//
// The device control block is kept as a shadow, so that what was written reads back
// the same. termios carries the baud rate (any rate, through BOTHER), byte size, parity
// (mark and space through CMSPAR), stop bits (one and a half becomes two stop bits, or
// one and a half with 5-bit bytes on 16550-type UARTs), CRTSCTS (set for CTS output
// flow or RTS handshake, which Linux ties together), IXON/IXOFF with the flow
// characters, and DTR and RTS; RTS toggle uses TIOCSRS485 where the driver has it.
// Kept but not applied: DTR handshake (DTR stays raised), DSR flow and sensitivity,
// continue-on-XOFF, XonLim/XoffLim, error, EOF and event characters, null stripping and
// abort-on-error. The device stays in raw mode, with VMIN = VTIME = 0 and CREAD|CLOCAL.
#include <memory>
#include <string>
#include <vector>
#include "platform/win32/SerialService.h"

namespace platform {

// One look at a device's lines: the modem status and, where the driver keeps them,
// its counters of line changes and line errors.
struct LineSample {
  DWORD modem = 0;  // MS_ bits
  bool counters = false;
  uint32_t cts = 0, dsr = 0, ring = 0, dcd = 0;
  uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

// The comm events (EV_) and line errors (CE_) that happened between two samples.
void DiffLineSamples(const LineSample& before, const LineSample& after, DWORD* events, DWORD* errors);

// The termios words that a device control block is written as, raw mode included;
// hupcl keeps what a close does to the lines. Flag values are the kernel's.
struct TermiosWords {
  uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  uint32_t speed = 0;
  BYTE vmin = 0, vtime = 0, vstart = 0, vstop = 0;
};
TermiosWords TermiosForState(const DCB& dcb, bool hupcl);

class SerialDevice : public CommService {
 public:
  // Opens a device node for exclusive use: O_NONBLOCK, TIOCEXCL and flock, after
  // checking for a live UUCP lock file. Nullptr with *error set: 2 when there is no
  // such node, no hardware behind it or it is not a terminal; 5 when another program
  // holds it. Opening changes nothing on the device; the first call on it puts it in
  // raw mode.
  static std::shared_ptr<SerialDevice> Open(const std::string& path, bool overlapped, DWORD* error);

 private:
  SerialDevice(std::unique_ptr<CommLine> line, bool overlapped);
};

// Tests look for lock files in folders of their own; an empty list restores
// /var/lock and /run/lock.
void SetLockDirectoriesForTesting(const std::vector<std::string>& dirs);

// The UUCP lock file name of a device path: "LCK.." and the path below /dev with '/'
// made '_' (LCK..ttyUSB0, LCK..pts_3).
std::string LockFileName(const std::string& devicePath);

}  // namespace platform
