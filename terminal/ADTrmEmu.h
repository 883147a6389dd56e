#pragma once
// The terminal: control, emulator base, TTY and VT100 emulators, byte queue, command lists.
#include "terminal/AdTerminal.h"
#include "terminal/ByteQueue.h"
#include "terminal/EmuCommands.h"
#include "terminal/TTYEmulator.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalInput.h"
#include "terminal/VT100Emulator.h"

// Makes TAdTerminal and the emulators loadable from stored forms; idempotent.
// Done at start-up too.
void RegisterTerminalClasses();
