#pragma once
// Serial communications: records, constants and calls of the platform API.
// Every call looks its handle up and forwards to the CommDevice behind it, so a
// device over termios, a virtual port and a test's own device all serve the same calls.
#include <memory>
#include "platform/win32/Handles.h"
#include "platform/win32/WinTypes.h"

struct COMSTAT {
  DWORD Flags;
  DWORD cbInQue;
  DWORD cbOutQue;
};

// Flag word bits of DCB::Flags.
constexpr DWORD DCB_fBinary = 0x0001;
constexpr DWORD DCB_fParity = 0x0002;
constexpr DWORD DCB_fOutxCtsFlow = 0x0004;
constexpr DWORD DCB_fOutxDsrFlow = 0x0008;
constexpr DWORD DCB_fDtrControlMask = 0x0030;  // 0 disable, 0x10 enable, 0x20 handshake
constexpr DWORD DCB_fDsrSensitivity = 0x0040;
constexpr DWORD DCB_fTXContinueOnXoff = 0x0080;
constexpr DWORD DCB_fOutX = 0x0100;
constexpr DWORD DCB_fInX = 0x0200;
constexpr DWORD DCB_fErrorChar = 0x0400;
constexpr DWORD DCB_fNull = 0x0800;
constexpr DWORD DCB_fRtsControlMask = 0x3000;  // 0 disable, 0x1000 enable, 0x2000 handshake, 0x3000 toggle
constexpr DWORD DCB_fAbortOnError = 0x4000;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD Flags;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  BYTE StopBits;  // 0 one, 1 one and a half, 2 two
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

struct OVERLAPPED {
  DWORD_PTR Internal;
  DWORD_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

// Modem status bits (GetCommModemStatus).
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// Comm events (SetCommMask, WaitCommEvent).
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;
constexpr DWORD EV_PERR = 0x0200;
constexpr DWORD EV_RX80FULL = 0x0400;
constexpr DWORD EV_EVENT1 = 0x0800;
constexpr DWORD EV_EVENT2 = 0x1000;
constexpr DWORD EV_RINGTE = 0x2000;  // refused by the NT family

// Line errors (ClearCommError).
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// EscapeCommFunction.
constexpr DWORD SETXOFF = 1;
constexpr DWORD SETXON = 2;
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// PurgeComm.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// CreateFile.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

namespace platform {

// One open serial device behind a handle. Each call sets the last error and
// returns what the platform call of the same name returns; the base fails every
// call with error 1, so a test device overrides only what it answers.
class CommDevice : public HandleObject {
 public:
  virtual BOOL SetupComm(DWORD inQueue, DWORD outQueue);
  virtual BOOL GetCommState(DCB* dcb);
  virtual BOOL SetCommState(const DCB* dcb);
  virtual BOOL GetCommTimeouts(COMMTIMEOUTS* t);
  virtual BOOL SetCommTimeouts(const COMMTIMEOUTS* t);
  virtual BOOL SetCommMask(DWORD mask);
  virtual BOOL GetCommMask(DWORD* mask);
  virtual BOOL WaitCommEvent(DWORD* mask, OVERLAPPED* ov);
  virtual BOOL ClearCommError(DWORD* errors, COMSTAT* stat);
  virtual BOOL GetCommModemStatus(DWORD* status);
  virtual BOOL EscapeCommFunction(DWORD func);
  virtual BOOL PurgeComm(DWORD flags);
  virtual BOOL ReadFile(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov);
  virtual BOOL WriteFile(const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov);
  virtual BOOL GetOverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait);
};

}  // namespace platform

// Opens "\\.\COMn" (through the COM map) or another device path; INVALID_HANDLE_VALUE
// with the last error set on failure.
HANDLE CreateFile(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                  DWORD flags, HANDLE templateFile);
BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t);
BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* t);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL GetCommMask(HANDLE h, DWORD* mask);
BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov);
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
BOOL GetCommModemStatus(HANDLE h, DWORD* status);
BOOL EscapeCommFunction(HANDLE h, DWORD func);
BOOL PurgeComm(HANDLE h, DWORD flags);
BOOL ReadFile(HANDLE h, void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov);
BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, BOOL wait);
