#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/value/ValueBase.h"

namespace korvo::rpc {

/// Builds a value tree from the inside out, for the XML-RPC, JSON and bencode readers alike.
///
/// The current frame holds the value being completed and, inside a dictionary, its name. The
/// containers around it wait in saved frames.
class XmlRpcRequestParserController {
public:
  /// Saves the current frame and starts an empty one.
  void pushFrame();

  /// Returns to the saved frame, which must hold a Dict, and puts the current value into it. A
  /// member without a value is dropped, and so is one without a name unless those are allowed.
  void popStructFrame();

  /// Returns to the saved frame, which must hold a List, and appends the current value, if any.
  void popArrayFrame();

  void setCurrentFrameValue(std::unique_ptr<ValueBase> value) { current_.value = std::move(value); }
  [[nodiscard]] ValueBase* getCurrentFrameValue() const noexcept { return current_.value.get(); }
  [[nodiscard]] std::unique_ptr<ValueBase> popCurrentFrameValue() noexcept
  {
    return std::move(current_.value);
  }
  void setCurrentFrameName(std::string name) { current_.name = std::move(name); }

  void setMethodName(std::string name) { methodName_ = std::move(name); }
  [[nodiscard]] const std::string& getMethodName() const noexcept { return methodName_; }

  void setAllowEmptyMemberName(bool allow) noexcept { allowEmptyMemberName_ = allow; }

  /// Drops all frames and the method name.
  void reset();

private:
  struct Frame {
    std::unique_ptr<ValueBase> value;
    std::string name;
  };

  /// Makes the last saved frame current and returns the one that was.
  Frame popFrame();

  std::vector<Frame> saved_;
  Frame current_;
  std::string methodName_;
  bool allowEmptyMemberName_ = false;
};

} // namespace korvo::rpc
