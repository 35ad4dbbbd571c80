#pragma once

#include "core/bytes.h"
#include "dht/routing/DHTNode.h"

// The frame of a KRPC message (BEP 5): one bencoded dictionary in one datagram.
//
//   query   { "a": arguments, "q": method, "t": transaction, "v": version, "y": "q" }
//   reply   { "r": results,                "t": transaction, "v": version, "y": "r" }
//
// Error messages ("y": "e") are understood, but never sent.

namespace korvo {

class DHTInstance;
class DHTMessageCallback;
class Dict;

class DHTMessage {
public:
  static constexpr std::string_view Y = "y";
  static constexpr std::string_view T = "t";
  static constexpr std::string_view V = "v";
  static constexpr std::string_view ID = "id";

  virtual ~DHTMessage() = default;
  DHTMessage(const DHTMessage&) = delete;
  DHTMessage& operator=(const DHTMessage&) = delete;

  [[nodiscard]] virtual bool isReply() const noexcept = 0;
  /// The method's name; for a reply, that of the query it answers.
  [[nodiscard]] virtual const char* getMessageType() const noexcept = 0;
  /// For the log.
  [[nodiscard]] virtual std::string toString() const = 0;

protected:
  DHTMessage() = default;
};

/// What every message that can be sent or acted on is made from.
struct DHTEnvelope {
  /// Must outlive the message.
  DHTInstance& dht;
  /// Where the message goes to, or came from.
  std::shared_ptr<DHTNode> remoteNode;
  /// Empty asks for a random one.
  std::string transactionID;
};

class DHTAbstractMessage : public DHTMessage {
public:
  explicit DHTAbstractMessage(DHTEnvelope envelope);

  /// "KV", then 3 as a 16-bit number.
  [[nodiscard]] static constexpr std::string_view getDefaultVersion() { return {"KV\0\3", 4}; }

  [[nodiscard]] const std::shared_ptr<DHTNode>& getLocalNode() const noexcept;
  [[nodiscard]] const std::shared_ptr<DHTNode>& getRemoteNode() const noexcept
  {
    return envelope_.remoteNode;
  }
  [[nodiscard]] const std::string& getTransactionID() const noexcept
  {
    return envelope_.transactionID;
  }
  [[nodiscard]] const std::string& getVersion() const noexcept { return version_; }
  void setVersion(std::string_view version) { version_ = version; }

  /// Throws DlAbortEx for a received message that must not be acted on.
  virtual void validate() const {}
  /// A query queues its own reply here.
  virtual void doReceivedAction() {}

  [[nodiscard]] std::string getBencodedMessage() const;
  /// False when the connection did not take the datagram. Its errors pass through.
  [[nodiscard]] bool send() const;

  [[nodiscard]] std::string toString() const final;

protected:
  [[nodiscard]] DHTInstance& getDHT() const noexcept { return envelope_.dht; }
  /// The start of the arguments or the results: a dictionary with our ID.
  [[nodiscard]] std::unique_ptr<Dict> createBody() const;

private:
  [[nodiscard]] virtual std::string_view getType() const noexcept = 0;
  virtual void fillMessage(Dict& message) const = 0;
  [[nodiscard]] virtual std::string toStringOptional() const { return {}; }

  DHTEnvelope envelope_;
  std::string version_{getDefaultVersion()};
};

class DHTQueryMessage : public DHTAbstractMessage {
public:
  static constexpr std::string_view Q = "q";
  static constexpr std::string_view A = "a";

  using DHTAbstractMessage::DHTAbstractMessage;

  [[nodiscard]] bool isReply() const noexcept final { return false; }

private:
  [[nodiscard]] virtual std::unique_ptr<Dict> getArgument() const;
  [[nodiscard]] std::string_view getType() const noexcept final { return Q; }
  void fillMessage(Dict& message) const final;
};

class DHTResponseMessage : public DHTAbstractMessage {
public:
  static constexpr std::string_view R = "r";

  using DHTAbstractMessage::DHTAbstractMessage;

  [[nodiscard]] bool isReply() const noexcept final { return true; }
  /// Calls the callback's visit() for this reply's own class.
  virtual void accept(DHTMessageCallback& callback) const = 0;

private:
  [[nodiscard]] virtual std::unique_ptr<Dict> getResponse() const;
  [[nodiscard]] std::string_view getType() const noexcept final { return R; }
  void fillMessage(Dict& message) const final;
};

/// A datagram that was of no use. It only serves the log.
class DHTUnknownMessage final : public DHTMessage {
public:
  static constexpr std::string_view E = "e";
  static constexpr const char* UNKNOWN = "unknown";

  DHTUnknownMessage(ByteView datagram, std::string ipAddress, uint16_t port);

  [[nodiscard]] bool isReply() const noexcept override { return false; }
  [[nodiscard]] const char* getMessageType() const noexcept override { return UNKNOWN; }
  [[nodiscard]] std::string toString() const override;

private:
  std::string firstBytes_;
  size_t length_;
  std::string ipAddress_;
  uint16_t port_;
};

} // namespace korvo
