#pragma once

#include "dht/message/DHTQueries.h"

// The replies to the four queries of BEP 5.

namespace korvo {

class DHTPingReplyMessage final : public DHTResponseMessage {
public:
  using DHTResponseMessage::DHTResponseMessage;

  [[nodiscard]] const char* getMessageType() const noexcept override
  {
    return DHTPingMessage::PING;
  }
  void accept(DHTMessageCallback& callback) const override;
};

/// A reply that names nodes, each as its ID followed by its compact address.
class DHTNodesReplyMessage : public DHTResponseMessage {
public:
  static constexpr std::string_view NODES = "nodes";
  /// BEP 32.
  static constexpr std::string_view NODES6 = "nodes6";

  DHTNodesReplyMessage(DHTEnvelope envelope, DHTNodes closestKNodes);

  [[nodiscard]] static std::string_view getNodesKey(int family) noexcept;
  [[nodiscard]] const DHTNodes& getClosestKNodes() const noexcept { return closestKNodes_; }

protected:
  /// Writes the first DHTBucket::K nodes that are of this DHT's family.
  void putNodes(Dict& response) const;

private:
  DHTNodes closestKNodes_;
};

class DHTFindNodeReplyMessage final : public DHTNodesReplyMessage {
public:
  using DHTNodesReplyMessage::DHTNodesReplyMessage;

  [[nodiscard]] const char* getMessageType() const noexcept override
  {
    return DHTFindNodeMessage::FIND_NODE;
  }
  /// Offers the nodes to the routing table.
  void doReceivedAction() override;
  void accept(DHTMessageCallback& callback) const override;

private:
  [[nodiscard]] std::unique_ptr<Dict> getResponse() const override;
  [[nodiscard]] std::string toStringOptional() const override;
};

/// The peers of a get_peers reply.
struct DHTPeerList {
  /// How many fit into a reply of ours. A received one may hold more.
  static constexpr size_t MAX_SENT = 25;

  /// Counts the peer, and keeps it if it will be sent.
  void offer(const std::string& ipAddress, uint16_t port);

  /// Compact addresses.
  std::vector<std::string> addresses;
  /// How many peers were known, for the log.
  size_t total = 0;
};

class DHTGetPeersReplyMessage final : public DHTNodesReplyMessage {
public:
  static constexpr std::string_view TOKEN = DHTAnnouncePeerMessage::TOKEN;
  static constexpr std::string_view VALUES = "values";

  DHTGetPeersReplyMessage(DHTEnvelope envelope, DHTNodes closestKNodes, DHTPeerList values,
                          std::string token);

  /// Compact addresses.
  [[nodiscard]] const std::vector<std::string>& getValues() const noexcept
  {
    return values_.addresses;
  }
  [[nodiscard]] const std::string& getToken() const noexcept { return token_; }

  [[nodiscard]] const char* getMessageType() const noexcept override
  {
    return DHTGetPeersMessage::GET_PEERS;
  }
  void accept(DHTMessageCallback& callback) const override;

private:
  [[nodiscard]] std::unique_ptr<Dict> getResponse() const override;
  [[nodiscard]] std::string toStringOptional() const override;

  DHTPeerList values_;
  std::string token_;
};

class DHTAnnouncePeerReplyMessage final : public DHTResponseMessage {
public:
  using DHTResponseMessage::DHTResponseMessage;

  [[nodiscard]] const char* getMessageType() const noexcept override
  {
    return DHTAnnouncePeerMessage::ANNOUNCE_PEER;
  }
  void accept(DHTMessageCallback& callback) const override;
};

} // namespace korvo
