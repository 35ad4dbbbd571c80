#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace korvo {

/// A message of the extension protocol (BEP 10). It travels inside a BtExtendedMessage.
class ExtensionMessage {
public:
  virtual ~ExtensionMessage() = default;

  /// The id that the receiving side has chosen for the extension.
  [[nodiscard]] virtual uint8_t getExtensionMessageID() const = 0;
  [[nodiscard]] virtual std::string_view getExtensionName() const = 0;
  /// What follows the id on the wire.
  [[nodiscard]] virtual std::string getPayload() const = 0;
  [[nodiscard]] virtual std::string toString() const = 0;
  /// Whatever it throws ends the connection.
  virtual void doReceivedAction() = 0;
  /// As BtMessage::isAnswer().
  [[nodiscard]] virtual bool isAnswer() const { return false; }
};

class ExtensionMessageFactory {
public:
  virtual ~ExtensionMessageFactory() = default;

  /// `data` begins with the extended id, and the message may borrow from it. Throws DlAbortEx.
  [[nodiscard]] virtual std::unique_ptr<ExtensionMessage> createMessage(ByteView data) = 0;
};

} // namespace korvo
