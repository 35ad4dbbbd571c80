#pragma once

#include <memory>
#include <span>
#include <string>

// How a download's files are shown to the user.

namespace korvo {

class FileEntry;
class OutputFile;

/// Appends the file's path ("[MEMORY]" and its base name when `memory`), else its first URI with
/// the password masked, else "n/a".
void writeFilePath(std::string& out, const FileEntry& entry, bool memory);

/// Appends the first requested file and how many more there are: "path (2more)".
void writeFilePath(std::string& out, std::span<const std::shared_ptr<FileEntry>> entries,
                   bool memory);

namespace util {

/// Prints a numbered table of paths and lengths.
void toStream(std::span<const std::shared_ptr<FileEntry>> entries, OutputFile& out);

} // namespace util
} // namespace korvo
