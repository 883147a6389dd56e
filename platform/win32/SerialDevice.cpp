/*
 * Opens a serial device as a termios-based CommLine and maps DCB settings, escape functions, queue
 * sizes and line events onto Linux ioctls. Open checks for LCK.. lock files, opens the device
 * non-blocking, takes an flock and exclusive mode, then hands the fd to a TermiosLine inside a
 * SerialDevice. Prepare puts the line in raw mode and reports its settings as the initial DCB.
 * ApplyState writes a DCB through TermiosForState. Line events come from sampling: TakeLineChanges
 * compares each new LineSample with the stored one through DiffLineSamples.
 */
#include "platform/win32/SerialDevice.h"

// termios2 and BOTHER come from the kernel's own definitions; glibc's <termios.h> would
// clash with them, so this file uses the kernel's names alone.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"

namespace platform {

namespace {

// How often the lines are sampled while a wait for line events is pending. With the
// driver's counters a change between two samples is only late, never lost; with the
// levels alone a short pulse (a ring) can fall between samples, so they are looked at
// more often.
constexpr DWORD kCounterSampleMs = 50;
constexpr DWORD kLevelSampleMs = 25;

struct BaudCode {
  DWORD rate;
  unsigned code;
};

constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A listed rate returns its fixed code, for example 9600 gives B9600. Any other rate returns
// BOTHER, so the exact rate travels in the speed fields: 250000 gives BOTHER.
unsigned CodeForRate(DWORD rate) {
  for (const BaudCode& b : kBaudCodes)
    if (b.rate == rate) return b.code;
  return BOTHER;
}

// The explicit speed field wins. When it is 0, the CBAUD code is looked up, and a code not in the
// table, such as BOTHER with no speed set, reads as 9600.
DWORD RateOf(const termios2& t) {
  if (t.c_ospeed) return t.c_ospeed;
  const unsigned code = t.c_cflag & CBAUD;
  for (const BaudCode& b : kBaudCodes)
    if (b.code == code) return b.rate;
  return 9600;
}

// VMIN and VTIME of 0 make a read return at once with whatever is there. CRTSCTS and CSTOPB are
// left as they were, so Prepare can report them.
void MakeRaw(termios2& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 IUCLC | IMAXBEL | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// These errnos are reported as ERROR_DEVICE_NOT_CONNECTED instead of a generic error.
bool IsHangupErrno(int e) { return e == EIO || e == ENODEV || e == ENXIO; }

class TermiosLine : public CommLine {
 public:
  // Probes once which ioctls the device supports; later calls skip any source that failed here.
  // The first sample becomes the baseline, so only changes after opening produce events.
  TermiosLine(int fd, bool exclusiveSet) : fd_(fd), exclusiveSet_(exclusiveSet) {
    int bits = 0;
    hasModem_ = ioctl(fd_, TIOCMGET, &bits) == 0;
    serial_icounter_struct ic{};
    hasCounters_ = ioctl(fd_, TIOCGICOUNT, &ic) == 0;
    Sample(&last_);
  }

  int PollFd() const override { return fd_; }

  // If the settings can't be read, the DCB is built from fallback values and nothing is written to
  // the device. Without modem support, or if reading the lines fails, DTR and RTS are reported as
  // on.
  void Prepare(DCB* initial) override {
    termios2 t{};
    if (ioctl(fd_, TCGETS2, &t) == 0) {
      MakeRaw(t);
      ioctl(fd_, TCSETS2, &t);
    } else {
      t.c_cflag = CS8 | CREAD | CLOCAL | B9600;
      t.c_ospeed = t.c_ispeed = 9600;
      t.c_cc[VSTART] = 17;
      t.c_cc[VSTOP] = 19;
    }
    int bits = TIOCM_DTR | TIOCM_RTS;
    if (hasModem_ && ioctl(fd_, TIOCMGET, &bits) != 0) bits = TIOCM_DTR | TIOCM_RTS;

    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = RateOf(t);
    d.Flags = DCB_fBinary;
    switch (t.c_cflag & CSIZE) {
      case CS5: d.ByteSize = 5; break;
      case CS6: d.ByteSize = 6; break;
      case CS7: d.ByteSize = 7; break;
      default: d.ByteSize = 8; break;
    }
    d.Parity = 0;
    d.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    // With CRTSCTS set, RTS is reported as 0x2000, which TermiosForState maps back to CRTSCTS, so
    // applying this DCB keeps it.
    if (t.c_cflag & CRTSCTS) {
      d.Flags |= DCB_fOutxCtsFlow | 0x2000;
    } else if (bits & TIOCM_RTS) {
      d.Flags |= 0x1000;
    }
    if (bits & TIOCM_DTR) d.Flags |= 0x0010;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    *initial = d;
  }

  // Returns the number of bytes read, 0 when nothing is available yet (EAGAIN on the non-blocking
  // fd, or EINTR), or -1 with *error set.
  long Read(void* buffer, DWORD len, DWORD* error) override {
    const ssize_t n = ::read(fd_, buffer, len);
    if (n > 0) return static_cast<long>(n);
    if (n < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EINTR) return 0;
      *error = IsHangupErrno(e) ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(e);
      return -1;
    }
    // With VMIN = 0 a read of 0 is "nothing yet", unless the far end is gone.
    pollfd p{fd_, 0, 0};
    // POLLHUP and the error bits are reported even with no events requested, so a gone device is
    // told apart from an empty one.
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      *error = ERROR_DEVICE_NOT_CONNECTED;
      return -1;
    }
    return 0;
  }

  // May write fewer bytes than asked for. A full output buffer (EAGAIN) returns 0 and leaves the
  // retry to the caller.
  long Write(const void* buffer, DWORD len, DWORD* error) override {
    const ssize_t n = ::write(fd_, buffer, len);
    if (n >= 0) return static_cast<long>(n);
    const int e = errno;
    if (e == EAGAIN || e == EINTR) return 0;
    *error = IsHangupErrno(e) ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(e);
    return -1;
  }

  // A failed ioctl or a negative count reads as an empty queue.
  DWORD InQueue() override {
    int n = 0;
    return ioctl(fd_, TIOCINQ, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
  }

  DWORD OutQueue() override {
    int n = 0;
    return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
  }

  void Clear(DWORD flags) override {
    if (flags & PURGE_RXCLEAR) ioctl(fd_, TCFLSH, TCIFLUSH);
    if (flags & PURGE_TXCLEAR) ioctl(fd_, TCFLSH, TCOFLUSH);
  }

  // Starts from the current settings so that HUPCL and the other control characters survive. If
  // writing the settings fails, the modem lines are left untouched.
  bool ApplyState(const DCB& dcb, DWORD* error) override {
    termios2 t{};
    if (ioctl(fd_, TCGETS2, &t) != 0) {
      *error = ErrorFromErrno(errno);
      return false;
    }
    const TermiosWords w = TermiosForState(dcb, (t.c_cflag & HUPCL) != 0);
    t.c_iflag = w.iflag;
    t.c_oflag = w.oflag;
    t.c_lflag = w.lflag;
    t.c_cflag = w.cflag;
    t.c_ospeed = t.c_ispeed = w.speed;
    t.c_cc[VMIN] = w.vmin;
    t.c_cc[VTIME] = w.vtime;
    t.c_cc[VSTART] = w.vstart;
    t.c_cc[VSTOP] = w.vstop;
    if (ioctl(fd_, TCSETS2, &t) != 0) {
      *error = ErrorFromErrno(errno);
      return false;
    }
    SetModemBit(TIOCM_DTR, (dcb.Flags & DCB_fDtrControlMask) != 0);
    const DWORD rts = dcb.Flags & DCB_fRtsControlMask;
    // 0x3000 asks the driver for RS-485 mode with RTS on send. If the driver refuses, rs485_ stays
    // false and RTS is not set by hand. Any other value first turns off RS-485 mode if it was on,
    // then sets RTS as a plain line.
    if (rts == 0x3000) {
      serial_rs485 r{};
      r.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
      if (ioctl(fd_, TIOCSRS485, &r) == 0) rs485_ = true;
    } else {
      if (rs485_) {
        serial_rs485 r{};
        ioctl(fd_, TIOCSRS485, &r);
        rs485_ = false;
      }
      SetModemBit(TIOCM_RTS, rts != 0);
    }
    return true;
  }

  // Returns TRUE, or for kEscapeGetUartBase the nonzero base address itself. FALSE sets *error,
  // with ERROR_INVALID_PARAMETER for an unknown function.
  BOOL Escape(DWORD func, DWORD* error) override {
    int r = 0;
    switch (func) {
      case SETRTS:
      case CLRRTS:
      case SETDTR:
      case CLRDTR: {
        if (!hasModem_) return TRUE;  // a pseudo-terminal has no modem lines
        int bit = (func == SETRTS || func == CLRRTS) ? TIOCM_RTS : TIOCM_DTR;
        r = ioctl(fd_, (func == SETRTS || func == SETDTR) ? TIOCMBIS : TIOCMBIC, &bit);
        break;
      }
      case SETBREAK: r = ioctl(fd_, TIOCSBRK); break;
      case CLRBREAK: r = ioctl(fd_, TIOCCBRK); break;
      case SETXOFF: r = ioctl(fd_, TCXONC, TCOOFF); break;
      case SETXON: r = ioctl(fd_, TCXONC, TCOON); break;
      case kEscapeGetUartBase: {
        serial_struct s{};
        if (ioctl(fd_, TIOCGSERIAL, &s) == 0 && s.port != 0) return static_cast<BOOL>(s.port);
        *error = ERROR_INVALID_FUNCTION;
        return FALSE;
      }
      default: *error = ERROR_INVALID_PARAMETER; return FALSE;
    }
    if (r == 0) return TRUE;
    *error = ErrorFromErrno(errno);
    return FALSE;
  }

  // Lines that can't be read report all off.
  DWORD ModemStatus() override {
    int bits = 0;
    if (!hasModem_ || ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
    return ModemBits(bits);
  }

  // Does nothing when there is no source or the sample fails. In that case last_ keeps the older
  // baseline, and the change shows at the next successful sample. Results are ORed into the
  // caller's masks.
  void TakeLineChanges(DWORD* events, DWORD* errors) override {
    if (!hasModem_ && !hasCounters_) return;
    LineSample now;
    if (!Sample(&now)) return;
    DiffLineSamples(last_, now, events, errors);
    last_ = now;
  }

  DWORD LineSampleInterval() const override {
    return hasCounters_ ? kCounterSampleMs : hasModem_ ? kLevelSampleMs : 0;
  }

  // Setting fd_ to -1 makes a second call return at once. RS-485 and exclusive mode are undone
  // before the close, while the fd still exists.
  void Close() override {
    if (fd_ < 0) return;
    if (rs485_) {
      serial_rs485 r{};
      ioctl(fd_, TIOCSRS485, &r);
    }
    if (exclusiveSet_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also ends the flock
    fd_ = -1;
  }

  ~TermiosLine() override { Close(); }

 private:
  static DWORD ModemBits(int bits) {
    DWORD s = 0;
    if (bits & TIOCM_CTS) s |= MS_CTS_ON;
    if (bits & TIOCM_DSR) s |= MS_DSR_ON;
    if (bits & TIOCM_RNG) s |= MS_RING_ON;
    if (bits & TIOCM_CAR) s |= MS_RLSD_ON;
    return s;
  }

  // Returns false only if neither source could be read. A failed level read copies the previous
  // levels, so it can't produce level events.
  bool Sample(LineSample* s) {
    int bits = 0;
    bool any = false;
    if (hasModem_ && ioctl(fd_, TIOCMGET, &bits) == 0) {
      s->modem = ModemBits(bits);
      any = true;
    } else {
      s->modem = last_.modem;
    }
    serial_icounter_struct ic{};
    if (hasCounters_ && ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
      s->counters = true;
      s->cts = ic.cts;
      s->dsr = ic.dsr;
      s->ring = ic.rng;
      s->dcd = ic.dcd;
      s->frame = ic.frame;
      s->overrun = ic.overrun;
      s->parity = ic.parity;
      s->brk = ic.brk;
      s->bufOverrun = ic.buf_overrun;
      any = true;
    }
    return any;
  }

  // The state itself is written already; a line the driver refuses stays as it was.
  void SetModemBit(int bit, bool on) {
    if (hasModem_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  int fd_;
  bool exclusiveSet_;  // we put the device in exclusive mode, so we take it out again
  bool hasModem_ = false;
  bool hasCounters_ = false;
  bool rs485_ = false;
  // Baseline for the next TakeLineChanges; it is replaced only after a successful sample.
  LineSample last_;
};

std::mutex g_lockDirsMutex;
std::vector<std::string> g_lockDirs = {"/var/lock", "/run/lock"};

// Signal 0 only checks whether the process exists; EPERM means it exists under another user.
// Values outside the positive int range count as dead.
bool PidAlive(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A lock file holds the owner's pid as text, or as a binary int in the oldest format.
long LockOwner(const std::string& file) {
  // Unreadable or empty files give 0, which HeldByLockFile treats as having no owner.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // Text needs at least one digit and nothing but digits and whitespace. "  4711\n" gives 4711;
  // "12ab" or all blanks fall through to the binary check.
  bool text = false;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] >= '0' && buf[i] <= '9') text = true;
    else if (buf[i] != ' ' && buf[i] != '\n' && buf[i] != '\t') {
      text = false;
      break;
    }
  }
  if (text) return std::strtol(buf, nullptr, 10);
  // Exactly four non-text bytes are read as an int32 in native byte order.
  if (n == 4) {
    int32_t pid;
    std::memcpy(&pid, buf, 4);
    return pid;
  }
  return 0;
}

// realpath resolves links, so a link finds the lock file named after the real device. A path that
// can't be resolved counts as unlocked, and Open then reports the open error. Lock files owned by
// this process or by a dead one are ignored.
bool HeldByLockFile(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  const std::string name = LockFileName(real);
  std::free(real);
  std::vector<std::string> dirs;
  {
    std::lock_guard<std::mutex> lock(g_lockDirsMutex);
    dirs = g_lockDirs;
  }
  for (const std::string& dir : dirs) {
    const long pid = LockOwner(dir + "/" + name);
    if (pid != 0 && pid != getpid() && PidAlive(pid)) return true;
  }
  return false;
}

// Paths that name no usable device become ERROR_FILE_NOT_FOUND. EBUSY from exclusive mode and
// EWOULDBLOCK from a held flock become ERROR_ACCESS_DENIED, meaning the port is in use.
DWORD OpenError(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTDIR:
    case EISDIR:  // a folder is no port; it does not mean "in use"
      return ERROR_FILE_NOT_FOUND;
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_ACCESS_DENIED;
    case EACCES:
    case EPERM:
      return ERROR_DEVICE_PERMISSION_DENIED;
    default:
      return ErrorFromErrno(e);
  }
}

}  // namespace

// ByteSize is clamped to 5..8, so 4 gives CS5 and 9 gives CS8. Parity 1 and 2 give odd and even
// parity, 3 and 4 add CMSPAR, and any other value gives none. Input checking needs both fParity
// and a nonzero Parity.
TermiosWords TermiosForState(const DCB& dcb, bool hupcl) {
  TermiosWords w;
  if (dcb.Flags & DCB_fOutX) w.iflag |= IXON;
  if (dcb.Flags & DCB_fInX) w.iflag |= IXOFF;
  if ((dcb.Flags & DCB_fParity) && dcb.Parity != 0) w.iflag |= INPCK;
  w.cflag = CREAD | CLOCAL | (hupcl ? HUPCL : 0);
  static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  w.cflag |= sizes[std::clamp<int>(dcb.ByteSize, 5, 8) - 5];
  switch (dcb.Parity) {
    case 1: w.cflag |= PARENB | PARODD; break;
    case 2: w.cflag |= PARENB; break;
    case 3: w.cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: w.cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (dcb.StopBits != 0) w.cflag |= CSTOPB;
  const DWORD rts = dcb.Flags & DCB_fRtsControlMask;
  if ((dcb.Flags & DCB_fOutxCtsFlow) || rts == 0x2000) w.cflag |= CRTSCTS;
  w.cflag |= CodeForRate(dcb.BaudRate);
  w.speed = dcb.BaudRate;
  w.vstart = static_cast<BYTE>(dcb.XonChar);
  w.vstop = static_cast<BYTE>(dcb.XoffChar);
  return w;
}

// A ring level change is split by direction: a rise gives EV_RING, a fall EV_RINGTE. A ring
// counter step from 3 to 4 with unchanged levels sets both. Buffer overruns set CE_RXOVER without
// EV_ERR.
void DiffLineSamples(const LineSample& before, const LineSample& after, DWORD* events, DWORD* errors) {
  DWORD ev = 0, ce = 0;
  const DWORD changed = before.modem ^ after.modem;
  if (changed & MS_CTS_ON) ev |= EV_CTS;
  if (changed & MS_DSR_ON) ev |= EV_DSR;
  if (changed & MS_RLSD_ON) ev |= EV_RLSD;
  if (changed & MS_RING_ON) ev |= (after.modem & MS_RING_ON) ? EV_RING : EV_RINGTE;
  if (before.counters && after.counters) {
    // The counters also catch changes that came and went between two samples.
    if (after.cts != before.cts) ev |= EV_CTS;
    if (after.dsr != before.dsr) ev |= EV_DSR;
    if (after.dcd != before.dcd) ev |= EV_RLSD;
    if (after.ring != before.ring) ev |= EV_RING | EV_RINGTE;
    if (after.frame != before.frame) ce |= CE_FRAME;
    if (after.overrun != before.overrun) ce |= CE_OVERRUN;
    if (after.parity != before.parity) ce |= CE_RXPARITY;
    if (after.brk != before.brk) ce |= CE_BREAK;
    if (after.bufOverrun != before.bufOverrun) ce |= CE_RXOVER;
  }
  if (ce & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) ev |= EV_ERR;
  if (ce & CE_BREAK) ev |= EV_BREAK;
  *events |= ev;
  *errors |= ce;
}

// "/dev/ttyUSB0" gives "LCK..ttyUSB0" and "/dev/pts/3" gives "LCK..pts_3". Paths outside /dev keep
// only their last part, so "/tmp/a/port" gives "LCK..port".
std::string LockFileName(const std::string& devicePath) {
  std::string rest = devicePath;
  if (rest.rfind("/dev/", 0) == 0) {
    rest = rest.substr(5);
  } else {
    const size_t slash = rest.find_last_of('/');
    if (slash != std::string::npos) rest = rest.substr(slash + 1);
  }
  for (char& c : rest)
    if (c == '/') c = '_';
  return "LCK.." + rest;
}

void SetLockDirectoriesForTesting(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(g_lockDirsMutex);
  // An empty list restores the default directories.
  g_lockDirs = dirs.empty() ? std::vector<std::string>{"/var/lock", "/run/lock"} : dirs;
}

SerialDevice::SerialDevice(std::unique_ptr<CommLine> line, bool overlapped)
    : CommService(std::move(line), overlapped) {}

// Each failure closes the fd and returns null with *error set.
std::shared_ptr<SerialDevice> SerialDevice::Open(const std::string& path, bool overlapped, DWORD* error) {
  if (HeldByLockFile(path)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // O_NONBLOCK keeps the open and later reads from waiting. O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenError(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // The flock first: a port that another program holds is left exactly as it was.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    *error = OpenError(e);
    return nullptr;
  }
  // Root passes another program's exclusive mode: ask, and leave such a port alone.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // If setting exclusive mode fails, the port still opens, and Close won't clear a mode it never
  // set.
  const bool exclusiveSet = ioctl(fd, TIOCEXCL) == 0;
  auto line = std::make_unique<TermiosLine>(fd, exclusiveSet);  // owns fd from here on
  try {
    return std::shared_ptr<SerialDevice>(new SerialDevice(std::move(line), overlapped));
  } catch (const std::system_error& e) {
    *error = ErrorFromErrno(e.code().value());
  } catch (const std::bad_alloc&) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
  }
  return nullptr;
}

}  // namespace platform
