// Modem status, line errors, flow control and RS-485 mode.
#include "port/ApdBaseDispatcher.h"

BYTE TApdBaseDispatcher::GetModemStatus(BYTE Mask) {
  // Filled in with the trigger work.
  // A failed read leaves the lines off.
  DWORD reg = 0;
  ::GetCommModemStatus(ComHandle, &reg);
  TSectionLock lock(DispSection);
  ModemShadow = (reg & 0xF0) | (ModemShadow & 0x0F);
  if (RingSeen.exchange(false)) ModemShadow |= 0x04;
  const BYTE result = static_cast<BYTE>(ModemShadow & 0xFF);
  ModemShadow &= Mask;
  return result;
}

void TApdBaseDispatcher::RefreshLineErrors() {
  // Filled in with the trigger work.
  // LastComStat is shared with the output counts, which fill it under OutSection.
  TSectionLock lock(OutSection);
  LineErrors.fetch_or(static_cast<DWORD>(GetComError(LastComStat)) & 0x1F);
}
