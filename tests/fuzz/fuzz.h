#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "core/Exception.h"

// The frame of a fuzz target. The log is switched on and written to nowhere, so that whatever
// formats outside bytes for it is exercised too.

namespace korvo::fuzz {

/// What each target defines. A RecoverableException that escapes is a refusal, not a finding.
void run(std::string_view input);

/// Reports a broken property as a crash.
inline void require(bool holds, std::source_location place = std::source_location::current())
{
  if (!holds) {
    std::fprintf(stderr, "%s:%u: property does not hold\n", place.file_name(), place.line());
    std::abort();
  }
}

/// Calls `read`, and tells whether it got through without refusing its input.
template <typename Read>
bool accepts(Read read)
{
  try {
    read();
    return true;
  } catch (const RecoverableException&) {
    return false;
  }
}

/// Takes the first byte off the input, to choose among related readers or sizes.
inline unsigned takeByte(std::string_view& input)
{
  const std::string_view first = input.substr(0, 1);
  input.remove_prefix(first.size());
  return first.empty() ? 0 : static_cast<unsigned char>(first.front());
}

/// Takes what stands before the first `separator` off the input, and the separator.
inline std::string_view takeUntil(std::string_view& input, std::string_view separator)
{
  const std::string_view first = input.substr(0, input.find(separator));
  input.remove_prefix(std::min(input.size(), first.size() + separator.size()));
  return first;
}

/// A path in this run's scratch folder.
std::string scratchPath(std::string_view name);

/// Writes the bytes to scratchPath(name), for readers that take a path.
std::string asFile(std::string_view content, std::string_view name = "input");

/// Whether `path` names something below `directory`.
bool staysInside(std::string_view path, std::string_view directory);

} // namespace korvo::fuzz
