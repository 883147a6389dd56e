#pragma once
// The program's own named resources (the files of pack/resources, compiled in).
#include <optional>
#include <string_view>

#include "platform/vcl/SysUtils.h"

// The contents of the resource Name (compared without regard to case, as
// resource names are), or nothing when the program has no such resource.
std::optional<std::string_view> FindPackResource(const String& name);

// Calls line(text) for every line of a resource text that is neither blank nor a
// comment (starting with #), without its line end.
template <class F>
void ForEachResourceLine(std::string_view text, F&& line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view l = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty() && l.front() != '#') line(l);
  }
}
