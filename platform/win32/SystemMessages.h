#pragma once
// The platform's own descriptions of its error numbers.
#include <string>
#include "platform/win32/WinTypes.h"

namespace platform {

// A one-sentence description (UTF-8) of a platform error number, as the platform
// layer reports them through GetLastError; empty for a number it has no text for.
std::string SystemMessageText(DWORD code);

}  // namespace platform
