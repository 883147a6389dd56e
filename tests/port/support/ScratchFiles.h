#pragma once
// Files for the port tests: a scratch folder removed with all it holds at the end of
// its scope, whole-file reads and writes, the golden files beside the tests, and the
// checks of a file error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "port/EAPDException.h"
#include "port/MessageTable.h"

namespace scratch {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "doru-files-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The full name of `name` in the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// The whole file, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

// A file of the golden folder of the port tests; a missing one fails the test.
inline std::string Golden(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return ReadFile(path.string());
}

// A file error r as the log and the trace report it: the code, its text, and the
// EInOutError that raising it gives.
inline void ExpectFileError(int r, int code, const char* text) {
  EXPECT_EQ(r, code);
  EXPECT_EQ(ErrorText(static_cast<int16_t>(r)), text);
  try {
    CheckResult(nullptr, r);
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, text);
    EXPECT_EQ(e.ErrorCode, -code);
  }
}

}  // namespace scratch
