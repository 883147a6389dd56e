/*
 * Gives every CommDevice call a default body that fails with ERROR_INVALID_FUNCTION. It also
 * defines the handle-taking free functions that the API exposes. Each free function looks its
 * handle up as a CommDevice and passes its arguments unchanged to the virtual method of the same
 * name. The device's return value and last error reach the caller untouched. A device class
 * therefore answers a call just by overriding that one method, and every method it leaves alone
 * fails the same way.
 */
#include "platform/win32/Comm.h"
#include "platform/win32/LastError.h"

namespace platform {

namespace {
// All fifteen defaults share this helper, so an unsupported call is always reported with the same
// error and FALSE.
BOOL unsupported() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
}  // namespace

BOOL CommDevice::SetupComm(DWORD, DWORD) { return unsupported(); }
BOOL CommDevice::GetCommState(DCB*) { return unsupported(); }
BOOL CommDevice::SetCommState(const DCB*) { return unsupported(); }
BOOL CommDevice::GetCommTimeouts(COMMTIMEOUTS*) { return unsupported(); }
BOOL CommDevice::SetCommTimeouts(const COMMTIMEOUTS*) { return unsupported(); }
BOOL CommDevice::SetCommMask(DWORD) { return unsupported(); }
BOOL CommDevice::GetCommMask(DWORD*) { return unsupported(); }
BOOL CommDevice::WaitCommEvent(DWORD*, OVERLAPPED*) { return unsupported(); }
BOOL CommDevice::ClearCommError(DWORD*, COMSTAT*) { return unsupported(); }
BOOL CommDevice::GetCommModemStatus(DWORD*) { return unsupported(); }
BOOL CommDevice::EscapeCommFunction(DWORD) { return unsupported(); }
BOOL CommDevice::PurgeComm(DWORD) { return unsupported(); }
BOOL CommDevice::ReadFile(void*, DWORD, DWORD*, OVERLAPPED*) { return unsupported(); }
BOOL CommDevice::WriteFile(const void*, DWORD, DWORD*, OVERLAPPED*) { return unsupported(); }
BOOL CommDevice::GetOverlappedResult(OVERLAPPED*, DWORD*, BOOL) { return unsupported(); }

}  // namespace platform

namespace {
// The device stays alive for the whole call even when another thread closes the handle.
template <class Call>
BOOL forward(HANDLE h, Call call) {
  // LookupHandleAs casts with dynamic_pointer_cast. A handle that exists but holds some other
  // object, such as an event, therefore gives null here and fails with ERROR_INVALID_HANDLE,
  // exactly like a handle that was never opened.
  auto device = platform::LookupHandleAs<platform::CommDevice>(h);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // On success forward sets no error of its own; whatever the device left in the last error stays
  // there.
  return call(*device);
}
}  // namespace

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  // The lambdas capture by reference, which holds because forward calls them before it returns.
  return forward(h, [&](auto& d) { return d.SetupComm(inQueue, outQueue); });
}
BOOL GetCommState(HANDLE h, DCB* dcb) {
  return forward(h, [&](auto& d) { return d.GetCommState(dcb); });
}
BOOL SetCommState(HANDLE h, const DCB* dcb) {
  return forward(h, [&](auto& d) { return d.SetCommState(dcb); });
}
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
  return forward(h, [&](auto& d) { return d.GetCommTimeouts(t); });
}
BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* t) {
  return forward(h, [&](auto& d) { return d.SetCommTimeouts(t); });
}
BOOL SetCommMask(HANDLE h, DWORD mask) {
  return forward(h, [&](auto& d) { return d.SetCommMask(mask); });
}
BOOL GetCommMask(HANDLE h, DWORD* mask) {
  return forward(h, [&](auto& d) { return d.GetCommMask(mask); });
}
BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
  return forward(h, [&](auto& d) { return d.WaitCommEvent(mask, ov); });
}
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  return forward(h, [&](auto& d) { return d.ClearCommError(errors, stat); });
}
BOOL GetCommModemStatus(HANDLE h, DWORD* status) {
  return forward(h, [&](auto& d) { return d.GetCommModemStatus(status); });
}
BOOL EscapeCommFunction(HANDLE h, DWORD func) {
  return forward(h, [&](auto& d) { return d.EscapeCommFunction(func); });
}
BOOL PurgeComm(HANDLE h, DWORD flags) {
  return forward(h, [&](auto& d) { return d.PurgeComm(flags); });
}
BOOL ReadFile(HANDLE h, void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov) {
  // The OVERLAPPED pointer is passed as given. Whether a read completes at once or reports pending
  // is decided by the device.
  return forward(h, [&](auto& d) { return d.ReadFile(buffer, len, read, ov); });
}
BOOL WriteFile(HANDLE h, const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov) {
  return forward(h, [&](auto& d) { return d.WriteFile(buffer, len, written, ov); });
}
BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
  // The wait flag is passed on as is, so the device decides whether GetOverlappedResult blocks.
  return forward(h, [&](auto& d) { return d.GetOverlappedResult(ov, transferred, wait); });
}
