#pragma once

#include "dht/message/DHTReplies.h"

namespace korvo {

/// Makes every message of one DHT: those to send, and those decoded from what was received.
///
/// A query made without a transaction ID gets a random one.
class DHTMessageFactory {
public:
  using NodePtr = std::shared_ptr<DHTNode>;

  virtual ~DHTMessageFactory() = default;

  /// Decodes a query from the given sender. Throws DlAbortEx when it is malformed.
  [[nodiscard]] virtual std::unique_ptr<DHTQueryMessage>
  createQueryMessage(const Dict& message, const std::string& ipAddress, uint16_t port) const = 0;

  /// Decodes the answer to a query of `method`. Throws DlAbortEx when it is malformed or an error.
  [[nodiscard]] virtual std::unique_ptr<DHTResponseMessage>
  createResponseMessage(std::string_view method, const Dict& message, const std::string& ipAddress,
                        uint16_t port) const = 0;

  [[nodiscard]] virtual std::unique_ptr<DHTPingMessage>
  createPingMessage(NodePtr remoteNode, std::string transactionID = {}) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTFindNodeMessage>
  createFindNodeMessage(NodePtr remoteNode, const DHTID& targetID,
                        std::string transactionID = {}) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTGetPeersMessage>
  createGetPeersMessage(NodePtr remoteNode, const DHTID& infoHash,
                        std::string transactionID = {}) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTAnnouncePeerMessage>
  createAnnouncePeerMessage(NodePtr remoteNode, const DHTID& infoHash, uint16_t tcpPort,
                            std::string token, std::string transactionID = {}) const = 0;

  [[nodiscard]] virtual std::unique_ptr<DHTPingReplyMessage>
  createPingReplyMessage(NodePtr remoteNode, std::string transactionID) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTFindNodeReplyMessage>
  createFindNodeReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes,
                             std::string transactionID) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTGetPeersReplyMessage>
  createGetPeersReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes, DHTPeerList values,
                             std::string token, std::string transactionID) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTAnnouncePeerReplyMessage>
  createAnnouncePeerReplyMessage(NodePtr remoteNode, std::string transactionID) const = 0;

  [[nodiscard]] virtual std::unique_ptr<DHTUnknownMessage>
  createUnknownMessage(ByteView datagram, const std::string& ipAddress, uint16_t port) const = 0;
};

} // namespace korvo
