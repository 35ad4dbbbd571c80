#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/value/StructParserStateMachine.h"
#include "core/value/ValueBase.h"
#include "core/value/XmlRpcRequestParserController.h"

namespace korvo {

/// Builds a value tree from a tokenizer's events. Of a number it keeps the integer part only.
class ValueBaseStructParserStateMachine final : public StructParserStateMachine {
public:
  void beginElement(StructElementType type) override;
  void endElement(StructElementType type) override;
  void reset() override;
  void charactersCallback(std::string_view characters) override;
  void numberCallback(int64_t number, int fraction, int exponent) override;
  void boolCallback(bool value) override;

  /// Hands over the document after a complete parse; null when nothing was built.
  [[nodiscard]] std::unique_ptr<ValueBase> getResult() { return frames_.popCurrentFrameValue(); }
  [[nodiscard]] static std::unique_ptr<ValueBase> noResult() { return nullptr; }

  /// Unless allowed, a member whose key is empty is dropped.
  void setAllowEmptyMemberName(bool allow) noexcept { frames_.setAllowEmptyMemberName(allow); }

private:
  rpc::XmlRpcRequestParserController frames_;
  std::string characters_;
};

} // namespace korvo
