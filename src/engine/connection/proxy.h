#pragma once

#include <string>
#include <string_view>

namespace korvo {

class Option;

enum class ProxyMethod {
  /// The proxy is asked for the full URI.
  GET,
  /// The proxy is asked to CONNECT to the server.
  TUNNEL,
};

/// The proxy configured for `protocol`, with its credentials, or "".
[[nodiscard]] std::string getProxyUri(std::string_view protocol, const Option& option);

/// Whether the "no-proxy" list exempts `host`. Its entries are host names, domains (".example.org")
/// and networks ("10.0.0.0/8"); names are never resolved.
[[nodiscard]] bool inNoProxy(const std::string& host, std::string_view noProxy);

} // namespace korvo
