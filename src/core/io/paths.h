#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io/IOFile.h"

namespace korvo {
class BinaryStream;
} // namespace korvo

namespace korvo::util {

/// $HOME, else the effective user's home directory, else "".
[[nodiscard]] std::string getHomeDir();

/// The variable's value when it is an absolute path, else `fallback`.
[[nodiscard]] std::string getXDGDir(const char* variable, std::string_view fallback);

// The default files: the one in ~/.korvo when it exists, else the one in the XDG directory.
[[nodiscard]] std::string getConfigFile();
[[nodiscard]] std::string getDHTFile(bool ipv6);

/// dir + "/" + name, where an empty `dir` is ".". Nothing is normalised.
[[nodiscard]] std::string applyDir(std::string_view dir, std::string_view name);

/// Escapes "/" and control bytes.
[[nodiscard]] std::string fixTaintedBasename(std::string_view name);

/// Turns a name from outside into one harmless path component in UTF-8.
[[nodiscard]] std::string createSafePath(std::string_view name);
[[nodiscard]] std::string createSafePath(std::string_view dir, std::string_view name);

/// True when a relative path from outside must be refused: it is absolute, ends in "/", or has a
/// control byte or a "." or ".." component.
[[nodiscard]] bool detectDirTraversal(std::string_view path);

/// Makes sure that the directory exists. Throws DlAbortEx (DIR_CREATE_ERROR).
void mkdirs(const std::string& path);

/// What a file is called while its replacement is being written.
inline constexpr const char* TEMP_SUFFIX = "__temp";

/// Writes and syncs path + TEMP_SUFFIX, then renames it to `path`. False on any failure, and when
/// `path` exists and `overwrite` is off; `path` is then as it was.
[[nodiscard]] bool saveAs(const std::string& path, std::string_view data, bool overwrite = false,
                          FileAccess access = FileAccess::DEFAULT);

/// The stream's whole content.
[[nodiscard]] std::string toString(BinaryStream& stream);

using IndexPath = std::pair<size_t, std::string>;

/// Reads "INDEX=PATH". Throws DlAbortEx.
[[nodiscard]] IndexPath parseIndexPath(std::string_view line);

/// Reads one "INDEX=PATH" from each line. Throws DlAbortEx.
[[nodiscard]] std::vector<IndexPath> createIndexPaths(std::string_view lines);

} // namespace korvo::util
