#pragma once

#include <string>

namespace korvo {

class IOFile;
class RequestGroupMan;

/// Writes the failed, unfinished and waiting downloads as an input file, so that a later session
/// can take them up under the same GIDs.
class SessionSerializer {
public:
  explicit SessionSerializer(const RequestGroupMan& queue) noexcept : queue_(queue) {}

  /// Replaces the file only by a complete new one, which only its owner can read.
  /// A name that ends in ".gz" is compressed.
  [[nodiscard]] bool save(const std::string& filename) const;
  [[nodiscard]] bool save(IOFile& file) const;

  /// The SHA-1 of the text that save() would write now.
  [[nodiscard]] std::string calculateHash() const;

private:
  const RequestGroupMan& queue_;
};

} // namespace korvo
