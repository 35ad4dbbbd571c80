/*
 * Answers JSON-RPC messages that have already been parsed. answerJsonRpc() tells a single call
 * from a batch, processJsonRpcRequest() checks the fields of each request object and runs its
 * method, and the responses are turned into text together with what the transport must know to
 * send them. A malformed request becomes an error response and no exception.
 */
#include "rpc/call/json_rpc.h"

#include <algorithm>
#include <vector>

#include "core/log/log.h"
#include "rpc/methods/RpcMethod.h"

namespace korvo::rpc {

namespace {

JsonRpcReply toReply(const RpcResponse& response)
{
  return {toJson(response), response.code, not_authorized(response)};
}

} // namespace

RpcResponse createJsonRpcErrorResponse(RpcResponse::Code code, std::unique_ptr<ValueBase> id)
{
  const char* message = code == RpcResponse::PARSE_ERROR      ? "Parse error."
                        : code == RpcResponse::INVALID_PARAMS ? "Invalid params."
                                                              : "Invalid Request.";
  return {code, RpcResponse::AUTHORIZED, createErrorStruct(code, message, true), std::move(id)};
}

RpcResponse processJsonRpcRequest(Dict& request, DownloadEngine& engine)
{
  // Taken out first, so that the later errors can carry it back to the client. Without an id no
  // method is run.
  auto id = request.popValue("id");
  if (!id) {
    return createJsonRpcErrorResponse(RpcResponse::INVALID_REQUEST);
  }
  const auto* name = downcast<String>(request.get("method"));
  if (name == nullptr) {
    return createJsonRpcErrorResponse(RpcResponse::INVALID_REQUEST, std::move(id));
  }
  // Missing params count as an empty list. Params that are there but are no list, such as an
  // object, leave null here and fail below.
  auto params = request.containsKey("params") ? takeList(request.popValue("params")) : List::g();
  if (!params) {
    return createJsonRpcErrorResponse(RpcResponse::INVALID_PARAMS, std::move(id));
  }
  KV_LOG_INFO("Executing RPC method %s", name->s().c_str());
  // `name` still points into the request, which is why only the id and the params have been taken
  // out of it.
  return getMethod(name->s()).execute({name->s(), std::move(params), std::move(id), true}, engine);
}

std::unique_ptr<ValueBase> finishJson(GenericParser<json::JsonParser>& parser)
{
  // A bare number ends only where something else begins.
  return parser.parseFinal(" ");
}

JsonRpcReply answerJsonRpc(std::unique_ptr<ValueBase> message, DownloadEngine& engine)
{
  if (auto* request = downcast<Dict>(message)) {
    return toReply(processJsonRpcRequest(*request, engine));
  }
  const auto* batch = downcast<List>(message);
  if (batch == nullptr) {
    // A null message failed to parse; one that is there but is neither an object nor a list, such
    // as a bare number, is an invalid request.
    return toReply(createJsonRpcErrorResponse(message ? RpcResponse::INVALID_REQUEST
                                                      : RpcResponse::PARSE_ERROR));
  }
  std::vector<RpcResponse> responses;
  for (const auto& element : *batch) {
    if (auto* request = downcast<Dict>(element)) {
      responses.push_back(processJsonRpcRequest(*request, engine));
    }
  }
  return {toJsonBatch(responses), RpcResponse::SUCCESS,
          std::ranges::any_of(responses, not_authorized)};
}

} // namespace korvo::rpc
