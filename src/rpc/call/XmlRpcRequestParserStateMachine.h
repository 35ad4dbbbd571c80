#pragma once

#include <cstdint>
#include <vector>

#include "core/value/ParserStateMachine.h"
#include "core/value/XmlRpcRequestParserController.h"
#include "rpc/call/RpcRequest.h"

namespace korvo::rpc {

/// Reads the methodCall document of XML-RPC. It never fails: an element that it does not know is
/// skipped with its content, and a value that it cannot read is left out.
class XmlRpcRequestParserStateMachine final : public ParserStateMachine {
public:
  /// What an open element is, given where it stands.
  enum class State : uint8_t {
    INITIAL,
    UNKNOWN,
    METHOD_CALL,
    METHOD_NAME,
    PARAMS,
    PARAM,
    VALUE,
    INT,
    STRING,
    BASE64,
    STRUCT,
    MEMBER,
    NAME,
    ARRAY,
    DATA,
    ARRAY_VALUE,
  };

  [[nodiscard]] bool needsCharactersBuffering() const override;
  [[nodiscard]] bool finished() const override { return states_.empty(); }
  void beginElement(std::string_view localname, std::string_view prefix, std::string_view nsUri,
                    std::span<const XmlAttr> attrs) override;
  void endElement(std::string_view localname, std::string_view prefix, std::string_view nsUri,
                  std::string characters) override;
  void reset() override;

  /// Hands over the call of a document that has been read to its end.
  [[nodiscard]] RpcRequest getResult();

private:
  [[nodiscard]] State current() const { return states_.empty() ? State::INITIAL : states_.back(); }

  std::vector<State> states_;
  XmlRpcRequestParserController controller_;
};

} // namespace korvo::rpc
