#pragma once

#include <array>
#include <string>
#include <string_view>

// How this build describes itself.

namespace korvo {

inline constexpr std::array<std::string_view, 8> SUPPORTED_FEATURES = {
    "Async DNS", "BitTorrent",     "Firefox3 Cookie", "GZip",
    "HTTPS",     "Message Digest", "Metalink",        "XML-RPC",
};

/// The features, joined by ", ".
[[nodiscard]] std::string featureSummary();

/// "name/version" of each library, as compiled against.
[[nodiscard]] std::string usedLibs();

/// Three lines: the compiler, the target and the time of the build.
[[nodiscard]] std::string usedCompilerAndPlatform();

/// Of the running kernel.
[[nodiscard]] std::string getOperatingSystemInfo();

} // namespace korvo
