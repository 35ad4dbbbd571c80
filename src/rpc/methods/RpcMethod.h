#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "rpc/call/RpcRequest.h"
#include "rpc/call/RpcResponse.h"

namespace korvo {

class DownloadEngine;

namespace rpc {

class Call;

/// One remote method: a row of the table in RpcMethod.cc.
struct RpcMethod {
  enum class Access {
    /// The first parameter must be "token:" and the secret, if there is one.
    TOKEN,
    ANYONE,
  };

  std::string_view name;
  /// Returns the result, or throws a RecoverableException whose message goes to the client.
  std::unique_ptr<ValueBase> (*process)(Call& call);
  Access access = Access::TOKEN;

  /// Checks the token and runs the method. Its failure is a response too.
  [[nodiscard]] RpcResponse execute(RpcRequest request, DownloadEngine& engine) const;
};

/// For an unknown name, a method that fails and says so.
[[nodiscard]] const RpcMethod& getMethod(std::string_view name);

/// One for each DownloadEvent, in the order of their values.
inline constexpr std::array<std::string_view, 6> NOTIFICATION_NAMES = {
    "korvo.onDownloadStart",    "korvo.onDownloadPause", "korvo.onDownloadStop",
    "korvo.onDownloadComplete", "korvo.onDownloadError", "korvo.onBtDownloadComplete",
};

} // namespace rpc
} // namespace korvo
