#pragma once

#include <array>
#include <memory>

namespace korvo {

/// Base of what a protocol attaches to a DownloadContext, such as a torrent's metainfo.
class ContextAttribute {
public:
  virtual ~ContextAttribute() = default;
};

enum ContextAttributeType { CTX_ATTR_BT, MAX_CTX_ATTR };

/// One slot for each ContextAttributeType; an empty slot is null.
using ContextAttributes = std::array<std::shared_ptr<ContextAttribute>, MAX_CTX_ATTR>;

[[nodiscard]] constexpr const char* strContextAttributeType(ContextAttributeType type) noexcept
{
  return type == CTX_ATTR_BT ? "BitTorrent" : "UNKNOWN";
}

} // namespace korvo
