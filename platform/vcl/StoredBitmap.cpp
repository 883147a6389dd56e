/*
 * Loads a binary form value into a bitmap, skipping the 4-byte length when "BM" follows it, so a
 * bare bitmap file is taken too.
 */
#include "platform/vcl/StoredBitmap.h"

namespace platform::vcl {

void ReadStoredBitmap(TBitmap* target, const TStoredValue& v) {
  if (v.Kind != TStoredValue::vkBinary) throw EReadError("Invalid property value");
  const String& data = v.Text;
  String file = data.size() > 4 && data.compare(4, 2, "BM") == 0 ? data.substr(4) : data;
  TBitmap loaded;
  if (!loaded.LoadFromBitmapFile(file)) throw EReadError("Bitmap image is not valid");
  target->Assign(&loaded);
}

}  // namespace platform::vcl
