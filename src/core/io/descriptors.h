#pragma once

#include <string>
#include <string_view>

#include "core/io/IOFile.h"
#include "core/io/UniqueFd.h"

// What the kinds of IOFile share. Failures leave errno set.

namespace korvo {

/// A close-on-exec descriptor, or none.
[[nodiscard]] UniqueFd openDescriptor(const std::string& name, IOFile::Mode mode,
                                      FileAccess access);

/// The mode as fdopen and gzdopen take it.
[[nodiscard]] const char* toStreamMode(IOFile::Mode mode) noexcept;

/// Goes on after short writes.
[[nodiscard]] bool writeAll(int fd, std::string_view data) noexcept;

/// Forces a regular file's data to the disk. Pipes and terminals have nothing to force.
[[nodiscard]] bool syncIfRegular(int fd) noexcept;

} // namespace korvo
