/*
 * Points the COM map variable at a new empty folder under the system temporary directory for the
 * object's lifetime, then restores the earlier value, or unsets the variable if there was none,
 * and deletes the folder.
 */
#include "gui/support/EmptyComMap.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/win32/ComMap.h"

namespace fs = std::filesystem;

EmptyComMap::EmptyComMap() {
  if (const char* old = std::getenv(platform::kComMapVariable)) oldMap_ = old;
  std::string templ = (fs::temp_directory_path() / "com-map-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory, so the
  // variable is set only after that succeeds.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a COM map folder in " + templ);
  folder_ = templ;
  setenv(platform::kComMapVariable, folder_.c_str(), 1);
}

EmptyComMap::~EmptyComMap() {
  if (oldMap_) setenv(platform::kComMapVariable, oldMap_->c_str(), 1);
  else unsetenv(platform::kComMapVariable);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_, ignored);
}
