/*
 * Looks a resource up by scanning a compiled-in table that ends at an entry with a null name, and
 * returns a view of the first case-insensitive match's bytes.
 */
#include "pack/PackResources.h"

#include <strings.h>

namespace pack::detail {
struct PackResourceEntry {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
extern const PackResourceEntry kPackResources[];
}  // namespace pack::detail

std::optional<std::string_view> FindPackResource(const String& name) {
  for (const pack::detail::PackResourceEntry* e = pack::detail::kPackResources; e->name; ++e) {
    if (strcasecmp(e->name, name.c_str()) == 0)
      return std::string_view(reinterpret_cast<const char*>(e->data), e->size);
  }
  return std::nullopt;
}
