#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/value/GenericParser.h"
#include "core/value/JsonParser.h"
#include "rpc/call/RpcResponse.h"

// JSON-RPC 2.0, as HTTP and WebSocket share it.

namespace korvo {

class DownloadEngine;

namespace rpc {

/// How long a transport holds back a reply that is `delayed`.
inline constexpr std::chrono::seconds UNAUTHORIZED_REPLY_DELAY{1};

struct JsonRpcReply {
  std::string text;
  /// Of a single call; a batch as such always succeeds.
  RpcResponse::Code code = RpcResponse::SUCCESS;
  /// A call in it had the wrong token.
  bool delayed = false;
};

/// Ends a message, whose last chunk has been fed; null if it is malformed.
[[nodiscard]] std::unique_ptr<ValueBase> finishJson(GenericParser<json::JsonParser>& parser);

/// Runs a call or a batch of calls. A null `message` is one that could not be parsed.
[[nodiscard]] JsonRpcReply answerJsonRpc(std::unique_ptr<ValueBase> message,
                                         DownloadEngine& engine);

/// Runs one request object, which it takes apart.
[[nodiscard]] RpcResponse processJsonRpcRequest(Dict& request, DownloadEngine& engine);

/// For the three negative codes, each with its standard message.
[[nodiscard]] RpcResponse createJsonRpcErrorResponse(RpcResponse::Code code,
                                                     std::unique_ptr<ValueBase> id = Null::g());

} // namespace rpc
} // namespace korvo
