#pragma once

#include <span>
#include <string>

// The reports of "show-files", printed to the console.

namespace korvo {

class Option;

/// These two throw a RecoverableException when the file cannot be read.
void showTorrentFile(const std::string& path);
void showMetalinkFile(const std::string& path, const Option& option);

/// Reports on each file by its kind. A failure is printed, and the next file follows.
void showFiles(std::span<const std::string> paths, const Option& option);

} // namespace korvo
