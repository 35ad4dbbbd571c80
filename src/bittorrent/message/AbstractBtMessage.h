#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/message/BtMessage.h"

// What the messages share: their connection, the way out, and three shapes of payload.
//
// Every create() takes a frame without its length prefix, so beginning with the id, and throws
// DlAbortEx when its size or id is wrong.

namespace korvo {

class ProgressUpdate;

class BtMessageValidator {
public:
  virtual ~BtMessageValidator() = default;
  /// Throws DlAbortEx.
  virtual void validate() const = 0;
};

class AbstractBtMessage : public BtMessage {
public:
  AbstractBtMessage(PeerLink& link, uint8_t id, const char* name) noexcept
      : BtMessage(id), link_(link), name_(name)
  {}

  [[nodiscard]] bool isInvalidate() const final { return invalidate_; }
  void validate() const final;
  void setBtMessageValidator(std::unique_ptr<BtMessageValidator> validator) noexcept
  {
    validator_ = std::move(validator);
  }

protected:
  [[nodiscard]] PeerLink& link() const noexcept { return link_; }
  [[nodiscard]] const char* getName() const noexcept { return name_; }
  void invalidate() noexcept { invalidate_ = true; }
  void logSending() const;

  /// For a message of a fixed size.
  template <typename Message>
  static void checkFrame(ByteView frame, size_t expectedLength)
  {
    bittorrent::assertPayloadLengthEqual(expectedLength, frame.size(), Message::NAME);
    bittorrent::assertID(Message::ID, frame, Message::NAME);
  }

  /// For a message whose header is followed by one byte or more.
  template <typename Message>
  static void checkOpenFrame(ByteView frame, size_t headerLength)
  {
    bittorrent::assertPayloadLengthGreater(headerLength, frame.size(), Message::NAME);
    bittorrent::assertID(Message::ID, frame, Message::NAME);
  }

private:
  PeerLink& link_;
  const char* name_;
  std::unique_ptr<BtMessageValidator> validator_;
  bool invalidate_ = false;
};

/// A message that is encoded from its own fields.
class SimpleBtMessage : public AbstractBtMessage {
public:
  using AbstractBtMessage::AbstractBtMessage;

  void send() final;
  /// The bytes on the wire.
  [[nodiscard]] virtual std::string createMessage() const = 0;

private:
  [[nodiscard]] virtual std::unique_ptr<ProgressUpdate> getProgressUpdate() const;
  /// False drops the message instead of sending it.
  [[nodiscard]] virtual bool sendPredicate() const { return true; }
};

/// | id |
class ZeroBtMessage : public SimpleBtMessage {
public:
  using SimpleBtMessage::SimpleBtMessage;

  template <typename Message>
  [[nodiscard]] static std::unique_ptr<Message> create(PeerLink& link, ByteView frame)
  {
    checkFrame<Message>(frame, 1);
    return std::make_unique<Message>(link);
  }

  [[nodiscard]] std::string createMessage() const final;
  [[nodiscard]] std::string toString() const final { return getName(); }
};

/// | id | index (4) |
class IndexBtMessage : public SimpleBtMessage {
public:
  IndexBtMessage(PeerLink& link, uint8_t id, const char* name, size_t index) noexcept
      : SimpleBtMessage(link, id, name), index_(index)
  {}

  template <typename Message>
  [[nodiscard]] static std::unique_ptr<Message> create(PeerLink& link, ByteView frame)
  {
    checkFrame<Message>(frame, PAYLOAD_LENGTH);
    return std::make_unique<Message>(link, bittorrent::getIntParam(frame, 1));
  }

  [[nodiscard]] size_t getIndex() const noexcept { return index_; }
  [[nodiscard]] std::string createMessage() const final;
  [[nodiscard]] std::string toString() const final;

private:
  static constexpr size_t PAYLOAD_LENGTH = 5;

  size_t index_;
};

/// A run of bytes within one piece.
struct BlockRange {
  size_t index = 0;
  int32_t begin = 0;
  int32_t length = 0;

  [[nodiscard]] std::string toString(const char* messageName) const;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

/// | id | index (4) | begin (4) | length (4) |
class RangeBtMessage : public SimpleBtMessage {
public:
  RangeBtMessage(PeerLink& link, uint8_t id, const char* name, BlockRange range) noexcept
      : SimpleBtMessage(link, id, name), range_(range)
  {}

  template <typename Message>
  [[nodiscard]] static std::unique_ptr<Message> create(PeerLink& link, ByteView frame)
  {
    checkFrame<Message>(frame, PAYLOAD_LENGTH);
    return std::make_unique<Message>(
        link, BlockRange{bittorrent::getIntParam(frame, 1),
                         static_cast<int32_t>(bittorrent::getIntParam(frame, 5)),
                         static_cast<int32_t>(bittorrent::getIntParam(frame, 9))});
  }

  [[nodiscard]] const BlockRange& getRange() const noexcept { return range_; }
  [[nodiscard]] std::string createMessage() const final;
  [[nodiscard]] std::string toString() const final { return range_.toString(getName()); }

private:
  static constexpr size_t PAYLOAD_LENGTH = 13;

  BlockRange range_;
};

} // namespace korvo
