#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/value/ValueBase.h"

namespace korvo::rpc {

struct RpcResponse {
  enum authorization_t { NOTAUTHORIZED, AUTHORIZED };

  /// The negative ones are those of JSON-RPC 2.0, section 5.1.
  enum Code {
    SUCCESS = 0,
    METHOD_FAILED = 1,
    INVALID_REQUEST = -32600,
    INVALID_PARAMS = -32602,
    PARSE_ERROR = -32700,
  };

  Code code = SUCCESS;
  /// The transports hold back the reply to a wrong token, to slow down guessing.
  authorization_t authorized = AUTHORIZED;
  /// The result, or the error structure.
  std::unique_ptr<ValueBase> param;
  std::unique_ptr<ValueBase> id;
};

[[nodiscard]] inline bool not_authorized(const RpcResponse& response) noexcept
{
  return response.authorized != RpcResponse::AUTHORIZED;
}

/// The error structure of JSON-RPC, or else of XML-RPC.
[[nodiscard]] std::unique_ptr<Dict> createErrorStruct(RpcResponse::Code code,
                                                      std::string_view message, bool jsonRpc);

/// A part of a result as JSON, or else as XML. The text takes a tenth of the tree's memory, which
/// keeps a long listing from outgrowing the processor's cache.
[[nodiscard]] std::unique_ptr<Encoded> encodeAhead(const ValueBase& value, bool jsonRpc);

[[nodiscard]] std::string toJson(const RpcResponse& response);
[[nodiscard]] std::string toJsonBatch(std::span<const RpcResponse> responses);

/// Always well-formed: what XML cannot carry becomes U+FFFD.
[[nodiscard]] std::string toXml(const RpcResponse& response);

/// The text with U+FFFD for every byte that is no part of a well-formed UTF-8 sequence.
[[nodiscard]] std::string replaceMalformedUtf8(std::string text);

} // namespace korvo::rpc
