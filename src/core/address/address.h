#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/address/Endpoint.h"
#include "core/bytes.h"

// Questions about host names and numeric addresses. None touches the network, and no answer
// depends on the addresses that this host has.

namespace korvo::net {

/// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
struct BinAddr {
  std::array<uint8_t, 16> data{};
  size_t size = 0;

  [[nodiscard]] ByteView bytes() const noexcept { return {data.data(), size}; }
  [[nodiscard]] int family() const noexcept { return size == data.size() ? AF_INET6 : AF_INET; }
  friend bool operator==(const BinAddr&, const BinAddr&) = default;
};

/// Nothing when the text is not a numeric address.
[[nodiscard]] std::optional<BinAddr> getBinAddr(std::string_view text);

/// The numeric text of a 4-byte or 16-byte address; "" for any other length.
[[nodiscard]] std::string toAddressText(ByteView address);

} // namespace korvo::net

namespace korvo::util {

[[nodiscard]] bool isNumericHost(std::string_view host);

/// Whether the text of an IPv4 address lies in one of the ranges of RFC 1918.
[[nodiscard]] bool inPrivateAddress(std::string_view address) noexcept;

/// Whether both are numeric addresses of one family that agree in their first `bits` bits.
[[nodiscard]] bool inSameCidrBlock(std::string_view a, std::string_view b, size_t bits);

/// An entry with a leading "." covers the names that end in it; any other only itself.
[[nodiscard]] bool noProxyDomainMatch(std::string_view host, std::string_view entry);

/// Whether a name from a certificate covers `host`, with the wildcard rules of RFC 6125.
[[nodiscard]] bool tlsHostnameMatch(std::string_view pattern, std::string_view host) noexcept;

/// Throws DlAbortEx.
[[nodiscard]] Endpoint getNumericNameInfo(const sockaddr* address, socklen_t length);

} // namespace korvo::util
