#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/time/Time.h"

namespace korvo {

/// A path, never normalised, with queries on what lies behind it. Every query asks the file system
/// anew and follows symbolic links. Nothing throws.
class File {
public:
  explicit File(std::string path) : path_(std::move(path)) {}

  [[nodiscard]] const std::string& getPath() const noexcept { return path_; }

  [[nodiscard]] bool exists() const;
  /// Says in `error` why the result is false.
  [[nodiscard]] bool exists(std::string& error) const;
  [[nodiscard]] bool isFile() const;
  [[nodiscard]] bool isDir() const { return isDir(path_); }
  [[nodiscard]] static bool isDir(const std::string& path);

  // These three give 0 for a path that does not exist.
  [[nodiscard]] int64_t size() const;
  [[nodiscard]] unsigned mode() const;
  [[nodiscard]] Time getModifiedTime() const;

  /// Removes a regular file or an empty directory.
  bool remove() const;

  /// Creates the directory and its missing parents. False, with errno set, on a failure and when
  /// the directory is already there.
  bool mkdirs() const;

  /// On success this object names `destination`.
  bool renameTo(const std::string& destination);

  /// Sets both times, in whole seconds.
  bool utime(const Time& accessTime, const Time& modificationTime) const;

  /// What follows the last "/".
  [[nodiscard]] std::string getBasename() const;
  /// What precedes the last "/": "/" for a name in the root, "." for a bare name, "" for "".
  [[nodiscard]] std::string getDirname() const;

  /// "." when the working directory cannot be read.
  [[nodiscard]] static std::string getCurrentDir();
  [[nodiscard]] static constexpr const char* getPathSeparators() noexcept { return "/"; }

private:
  std::string path_;
};

} // namespace korvo
