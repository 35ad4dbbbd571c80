#pragma once

#include <string>
#include <string_view>

namespace korvo {

/// Tells what kind of thing an argument is. A file that cannot be read is of no kind.
struct ProtocolDetector {
  /// Any absolute URI with an authority, whatever its scheme.
  [[nodiscard]] static bool isStreamProtocol(std::string_view text);
  [[nodiscard]] static bool guessTorrentMagnet(const std::string& text);
  [[nodiscard]] static bool guessTorrentFile(const std::string& path);
  [[nodiscard]] static bool guessMetalinkFile(const std::string& path);
};

} // namespace korvo
