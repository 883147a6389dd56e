#pragma once
// Everything of our platform API in one include.
#include "platform/win32/WinTypes.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"
