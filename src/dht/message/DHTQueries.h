/*
 * Declares the queries together with the names they use on the wire. The factory compares received
 * method names with these constants and reads arguments under these keys, getArgument() writes the
 * same keys for sending, and the reply classes return the same names as their message type.
 * Changing a constant thus affects both directions.
 */
#pragma once

#include "dht/message/DHTMessage.h"

// The four queries of BEP 5. A received one answers itself in doReceivedAction().

namespace korvo {

// Has no arguments of its own, so it inherits the constructor and overrides no getArgument().
class DHTPingMessage final : public DHTQueryMessage {
public:
  static constexpr const char* PING = "ping";

  using DHTQueryMessage::DHTQueryMessage;

  [[nodiscard]] const char* getMessageType() const noexcept override { return PING; }
  void doReceivedAction() override;
};

class DHTFindNodeMessage final : public DHTQueryMessage {
public:
  static constexpr const char* FIND_NODE = "find_node";
  static constexpr std::string_view TARGET_NODE = "target";

  DHTFindNodeMessage(DHTEnvelope envelope, const DHTID& targetID);

  [[nodiscard]] const char* getMessageType() const noexcept override { return FIND_NODE; }
  void doReceivedAction() override;

private:
  [[nodiscard]] std::unique_ptr<Dict> getArgument() const override;
  [[nodiscard]] std::string toStringOptional() const override;

  // The ID being searched for, not that of the queried node.
  DHTID targetID_;
};

class DHTGetPeersMessage final : public DHTQueryMessage {
public:
  static constexpr const char* GET_PEERS = "get_peers";
  static constexpr std::string_view INFO_HASH = "info_hash";

  DHTGetPeersMessage(DHTEnvelope envelope, const DHTID& infoHash);

  [[nodiscard]] const char* getMessageType() const noexcept override { return GET_PEERS; }
  void doReceivedAction() override;

private:
  [[nodiscard]] std::unique_ptr<Dict> getArgument() const override;
  [[nodiscard]] std::string toStringOptional() const override;

  DHTID infoHash_;
};

// Needs an earlier get_peers exchange with the same node, whose reply supplies the token.
class DHTAnnouncePeerMessage final : public DHTQueryMessage {
public:
  static constexpr const char* ANNOUNCE_PEER = "announce_peer";
  static constexpr std::string_view INFO_HASH = DHTGetPeersMessage::INFO_HASH;
  static constexpr std::string_view PORT = "port";
  static constexpr std::string_view TOKEN = "token";

  DHTAnnouncePeerMessage(DHTEnvelope envelope, const DHTID& infoHash, uint16_t tcpPort,
                         std::string token);

  [[nodiscard]] const char* getMessageType() const noexcept override { return ANNOUNCE_PEER; }
  /// The token must be one that we gave this sender for this info hash.
  void validate() const override;
  // Stores the peer without a check of its own, so validate() must have passed.
  void doReceivedAction() override;

private:
  [[nodiscard]] std::unique_ptr<Dict> getArgument() const override;
  [[nodiscard]] std::string toStringOptional() const override;

  DHTID infoHash_;
  // Where the peer is to be reached, as opposed to the remote node's port, which the token is
  // checked against.
  uint16_t tcpPort_;
  // Arbitrary bytes, which is why the log shows them in hex.
  std::string token_;
};

} // namespace korvo
