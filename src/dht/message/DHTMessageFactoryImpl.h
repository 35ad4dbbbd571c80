/*
 * Declares the factory that parses received DHT messages and builds the ones to be sent. The
 * parsing methods take a dictionary and the address it came from, and hand the checked values to
 * the building methods, which can also be called directly. Nothing is remembered between calls:
 * the factory holds just a reference to the DHTInstance, which it passes on to the messages and
 * uses to look up senders.
 */
#pragma once

#include "dht/message/DHTMessageFactory.h"

namespace korvo {

class DHTMessageFactoryImpl final : public DHTMessageFactory {
public:
  // Only binds the reference; dht is first used when a message is parsed or built.
  explicit DHTMessageFactoryImpl(DHTInstance& dht) noexcept : dht_(dht) {}

  // This and createResponseMessage() throw DlAbortEx for malformed input and for unsupported
  // methods. The address is passed separately because the dictionary gives only the sender's ID.
  [[nodiscard]] std::unique_ptr<DHTQueryMessage> createQueryMessage(const Dict& message,
                                                                    const std::string& ipAddress,
                                                                    uint16_t port) const override;
  [[nodiscard]] std::unique_ptr<DHTResponseMessage>
  createResponseMessage(std::string_view method, const Dict& message, const std::string& ipAddress,
                        uint16_t port) const override;
  [[nodiscard]] std::unique_ptr<DHTPingMessage>
  createPingMessage(NodePtr remoteNode, std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTFindNodeMessage>
  createFindNodeMessage(NodePtr remoteNode, const DHTID& targetID,
                        std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTGetPeersMessage>
  createGetPeersMessage(NodePtr remoteNode, const DHTID& infoHash,
                        std::string transactionID) const override;
  // tcpPort is the port being announced for peers, not the port of remoteNode.
  [[nodiscard]] std::unique_ptr<DHTAnnouncePeerMessage>
  createAnnouncePeerMessage(NodePtr remoteNode, const DHTID& infoHash, uint16_t tcpPort,
                            std::string token, std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTPingReplyMessage>
  createPingReplyMessage(NodePtr remoteNode, std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTFindNodeReplyMessage>
  createFindNodeReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes,
                             std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTGetPeersReplyMessage>
  createGetPeersReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes, DHTPeerList values,
                             std::string token, std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTAnnouncePeerReplyMessage>
  createAnnouncePeerReplyMessage(NodePtr remoteNode, std::string transactionID) const override;
  [[nodiscard]] std::unique_ptr<DHTUnknownMessage>
  createUnknownMessage(ByteView datagram, const std::string& ipAddress,
                       uint16_t port) const override;

private:
  // Defined in the .cc file, so it can be instantiated only there.
  template <typename Message, typename... Values>
  std::unique_ptr<Message> create(NodePtr remoteNode, std::string transactionID,
                                  Values&&... values) const;

  /// The routing table's object for the sender of `body`, or else a new one.
  [[nodiscard]] NodePtr getRemoteNode(const Dict& body, const std::string& ipAddress,
                                      uint16_t port) const;

  // Not owned; it must outlive the factory.
  DHTInstance& dht_;
};

} // namespace korvo
