#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvo {

/// Passes a file's content to `consume`, block by block, for as long as that returns true.
/// "/dev/stdin" stands for the standard input, which stays open.
///
/// Returns whether the end of the file was reached. If opening or reading failed, errno says why.
bool readBlocks(const std::string& path, const std::function<bool(std::string_view)>& consume);

} // namespace korvo
