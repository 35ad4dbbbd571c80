#pragma once

#include <memory>
#include <string>

#include "core/value/ValueBase.h"

namespace korvo::rpc {

/// One remote call, whatever transport brought it.
struct RpcRequest {
  std::string methodName;
  /// Never null.
  std::unique_ptr<List> params = List::g();
  /// Of a JSON-RPC call, as it was sent; else null.
  std::unique_ptr<ValueBase> id = nullptr;
  bool jsonRpc = false;
};

/// The value if it is a list, else null.
[[nodiscard]] inline std::unique_ptr<List> takeList(std::unique_ptr<ValueBase> value)
{
  return std::unique_ptr<List>(downcast<List>(value) ? downcast<List>(value.release()) : nullptr);
}

} // namespace korvo::rpc
