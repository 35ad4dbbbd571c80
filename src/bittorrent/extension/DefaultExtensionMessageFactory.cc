/*
 * Picks the parser for an incoming extension message by its first byte, which is looked up in the
 * ids of our own registry.
 */
#include "bittorrent/extension/DefaultExtensionMessageFactory.h"

#include "bittorrent/extension/HandshakeExtensionMessage.h"
#include "bittorrent/extension/UTMetadataMessages.h"
#include "bittorrent/extension/UTPexExtensionMessage.h"
#include "bittorrent/link/PeerLink.h"
#include "core/Exception.h"
#include "core/text/fmt.h"

namespace korvo {

std::unique_ptr<ExtensionMessage> DefaultExtensionMessageFactory::createMessage(ByteView data)
{
  // Needs at least one byte, as there is no front() of an empty view.
  const uint8_t id = data.front();
  if (id == HandshakeExtensionMessage::ID) {
    return HandshakeExtensionMessage::create(link_, data);
  }
  const auto name = registry_.getExtensionName(id);
  if (!name) {
    throw DlAbortEx(fmt("No extension registered for extended message ID %u", id));
  }
  if (name == UTPexExtensionMessage::EXTENSION_NAME) {
    return UTPexExtensionMessage::create(link_.peerStorage, data);
  }
  // The registry yields just two names, so what is not ut_pex here is ut_metadata.
  return UTMetadataExtensionMessage::create(link_, data);
}

} // namespace korvo
