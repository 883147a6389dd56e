#pragma once
// Bitmaps stored in form descriptions ("Glyph.Data = { ... }"), shared by every
// control with a glyph.
#include "platform/vcl/FormReader.h"
#include "platform/vcl/Graphics.h"

namespace platform::vcl {

// A stored bitmap: binary data holding a 32-bit length and then the bitmap file
// (the bare file is taken too). Raises EReadError when the value is not binary or
// the image is not readable; target is left unchanged then.
void ReadStoredBitmap(TBitmap* target, const TStoredValue& value);

}  // namespace platform::vcl
