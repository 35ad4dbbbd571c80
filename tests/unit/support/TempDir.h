#pragma once

#include <string>
#include <string_view>

namespace korvo::test {

/// A new empty folder, removed with all it holds on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const;

  /// Creates the file and the folders above it, and returns its path.
  std::string write(std::string_view name, std::string_view content) const;

private:
  std::string path_;
};

/// Throws when the file cannot be opened.
[[nodiscard]] std::string readFile(const std::string& path);

} // namespace korvo::test
