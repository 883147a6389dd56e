#pragma once
// Opening a file by name for the file streams and the text files. The open never
// waits for the other end of a named pipe: a pipe that nobody reads fails at once with
// ENXIO. A pipe is opened for writing only, also when reading and writing was asked:
// this very descriptor would otherwise be its reader, and writes would block for good
// once the pipe is full. Once open, reads and writes wait as they always do.
#include <sys/types.h>

#include "platform/vcl/SysUtils.h"

namespace platform::vcl {

// The descriptor, or -1 with errno set. Flags and mode as open(2) takes them.
int OpenFileWithoutWaiting(const String& name, int flags, mode_t mode);

}  // namespace platform::vcl
