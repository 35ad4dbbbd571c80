#pragma once

#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/extension/ExtensionMessageRegistry.h"

namespace korvo {

struct PeerLink;

class DefaultExtensionMessageFactory final : public ExtensionMessageFactory {
public:
  /// `registry` holds the ids that we announce, and must outlive the factory.
  DefaultExtensionMessageFactory(PeerLink& link, const ExtensionMessageRegistry& registry) noexcept
      : link_(link), registry_(registry)
  {}

  std::unique_ptr<ExtensionMessage> createMessage(ByteView data) override;

private:
  PeerLink& link_;
  const ExtensionMessageRegistry& registry_;
};

} // namespace korvo
