#pragma once
// An empty COM map folder for the lifetime of the scope: no port of this machine
// shows up, only the ports a test maps or registers. The old map comes back after.
#include <filesystem>
#include <optional>
#include <string>

class EmptyComMap {
 public:
  EmptyComMap();
  ~EmptyComMap();
  EmptyComMap(const EmptyComMap&) = delete;
  EmptyComMap& operator=(const EmptyComMap&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> oldMap_;
};
