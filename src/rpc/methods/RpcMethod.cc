/*
 * Finds remote methods by name and runs them. execute() is the common path for single calls,
 * batches and the items of system.multicall: it checks the token, calls the method's function and
 * turns a RecoverableException into an error response. The token is taken off the parameters
 * before the function runs, so the methods count theirs from 0. A wrong token is remembered in the
 * Call, from where it reaches the response, and for a multicall the outer response as well.
 */
#include "rpc/methods/RpcMethod.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/loop/DownloadEngine.h"
#include "rpc/methods/Call.h"
#include "rpc/methods/methods.h"

namespace korvo::rpc {

namespace {

constexpr std::string_view TOKEN_PREFIX = "token:";
constexpr std::string_view MULTICALL = "system.multicall";

// Declared ahead because the table names them, while listMethods() in turn reads the table.
Result multicall(Call& call);
Result listMethods(Call& call);
Result listNotifications(Call& call);

// getMethod() searches this table and listMethods() reports it in this order. A row without an
// access value requires the token.
constexpr RpcMethod METHODS[] = {
    {"korvo.addUri", addUri},
    {"korvo.addTorrent", addTorrent},
    {"korvo.getPeers", getPeers},
    {"korvo.addMetalink", addMetalink},
    {"korvo.remove", remove},
    {"korvo.pause", pause},
    {"korvo.forcePause", forcePause},
    {"korvo.pauseAll", pauseAll},
    {"korvo.forcePauseAll", forcePauseAll},
    {"korvo.unpause", unpause},
    {"korvo.unpauseAll", unpauseAll},
    {"korvo.forceRemove", forceRemove},
    {"korvo.changePosition", changePosition},
    {"korvo.tellStatus", tellStatus},
    {"korvo.getUris", getUris},
    {"korvo.getFiles", getFiles},
    {"korvo.getServers", getServers},
    {"korvo.tellActive", tellActive},
    {"korvo.tellWaiting", tellWaiting},
    {"korvo.tellStopped", tellStopped},
    {"korvo.getOption", getOption},
    {"korvo.changeUri", changeUri},
    {"korvo.changeOption", changeOption},
    {"korvo.getGlobalOption", getGlobalOption},
    {"korvo.changeGlobalOption", changeGlobalOption},
    {"korvo.purgeDownloadResult", purgeDownloadResult},
    {"korvo.removeDownloadResult", removeDownloadResult},
    {"korvo.getVersion", getVersion},
    {"korvo.getSessionInfo", getSessionInfo},
    {"korvo.shutdown", shutdown},
    {"korvo.forceShutdown", forceShutdown},
    {"korvo.getGlobalStat", getGlobalStat},
    {"korvo.saveSession", saveSession},
    // Each of its calls brings its own token.
    {MULTICALL, multicall, RpcMethod::Access::ANYONE},
    {"system.listMethods", listMethods, RpcMethod::Access::ANYONE},
    {"system.listNotifications", listNotifications, RpcMethod::Access::ANYONE},
};

Result noSuchMethod(Call& call)
{
  throw DlAbortEx(fmt("No such method: %s", call.getMethodName().c_str()));
}

// It keeps the default access, so a client with a wrong token is told that it is unauthorized, not
// that the method is missing.
constexpr RpcMethod NO_SUCH_METHOD = {"", noSuchMethod};

/// Takes the token off the parameters, also when the server asks for none.
bool authorize(List& params, DownloadEngine& engine)
{
  const auto* first = params.empty() ? nullptr : downcast<String>(params.get(0));
  if (first == nullptr || !first->s().starts_with(TOKEN_PREFIX)) {
    return engine.validateToken("");
  }
  // The view points into the first parameter, so the token must be checked before pop_front()
  // destroys it. For "token:abc" the engine gets "abc", and the parameter after it moves to index
  // 0.
  const bool valid = engine.validateToken(std::string_view(first->s()).substr(TOKEN_PREFIX.size()));
  params.pop_front();
  return valid;
}

// Runs one call of a multicall. A success is wrapped in a list of one element and a failure is a
// bare error structure, which is how the client tells them apart: "OK" comes back as ["OK"].
Result runMulticallItem(ValueBase* item, Call& outer)
{
  const auto failure = [&](const char* message) {
    return createErrorStruct(RpcResponse::METHOD_FAILED, message, outer.isJsonRpc());
  };
  auto* fields = downcast<Dict>(item);
  if (fields == nullptr) {
    return failure("system.multicall expected struct.");
  }
  const auto* name = downcast<String>(fields->get("methodName"));
  if (name == nullptr) {
    return failure("Missing methodName.");
  }
  // Without this a client could nest multicalls as deep as it likes, each level recursing through
  // execute().
  if (name->s() == MULTICALL) {
    return failure("Recursive system.multicall forbidden.");
  }

  // `name` stays valid, as only another field is taken out. Params that are missing or no list
  // become an empty list.
  auto params = takeList(fields->popValue("params"));
  RpcResponse response = getMethod(name->s()).execute(
      {name->s(), params ? std::move(params) : List::g(), nullptr, outer.isJsonRpc()},
      outer.getEngine());
  // The outer call itself succeeds, so this mark is what lets the transport hold back the reply.
  if (not_authorized(response)) {
    outer.markNotAuthorized();
  }
  if (response.code != RpcResponse::SUCCESS) {
    return std::move(response.param);
  }
  auto wrapped = List::g();
  wrapped->append(std::move(response.param));
  return wrapped;
}

Result multicall(Call& call)
{
  auto results = List::g();
  // Results keep the order of the calls, and a call that fails adds its error structure without
  // stopping those after it. As no token is taken off for this method, the list of calls must be
  // the very first parameter.
  for (const auto& item : call.required<List>(0)) {
    results->append(runMulticallItem(item.get(), call));
  }
  return results;
}

Result listMethods(Call& /*call*/)
{
  auto names = List::g();
  for (const RpcMethod& method : METHODS) {
    names->append(method.name);
  }
  return names;
}

Result listNotifications(Call& /*call*/)
{
  return toList(NOTIFICATION_NAMES);
}

} // namespace

const RpcMethod& getMethod(std::string_view name)
{
  const auto* method = std::ranges::find(METHODS, name, &RpcMethod::name);
  return method == std::end(METHODS) ? NO_SUCH_METHOD : *method;
}

// `request` is held by value because Call only refers to it and authorize() shortens its parameter
// list in place. Its params must not be null.
RpcResponse RpcMethod::execute(RpcRequest request, DownloadEngine& engine) const
{
  // Made outside the try block, so that the mark of a wrong token outlives the exception and can
  // be read below.
  Call call(request, engine);
  RpcResponse response;
  try {
    if (access == Access::TOKEN && !authorize(*request.params, engine)) {
      call.markNotAuthorized();
      throw DlAbortEx("Unauthorized");
    }
    response.param = process(call);
  } catch (const RecoverableException& ex) {
    KV_LOG_DEBUG_EX(ex, _("Exception caught"));
    response.code = RpcResponse::METHOD_FAILED;
    response.param = createErrorStruct(response.code, ex.what(), request.jsonRpc);
  }
  response.authorized = call.isAuthorized() ? RpcResponse::AUTHORIZED : RpcResponse::NOTAUTHORIZED;
  response.id = std::move(request.id);
  return response;
}

} // namespace korvo::rpc
