#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/call/RpcRequest.h"
#include "storage/model/GroupId.h"

namespace korvo {

class DownloadEngine;
class Option;
class OptionHandler;
class RequestGroup;
class RequestGroupMan;
struct DownloadResult;

namespace rpc {

using Result = std::unique_ptr<ValueBase>;

/// What a remote method works with: the engine, and the parameters that follow the token.
/// A parameter that is not as asked for throws DlAbortEx.
class Call {
public:
  Call(const RpcRequest& request, DownloadEngine& engine) noexcept
      : request_(request), engine_(engine)
  {}

  [[nodiscard]] const std::string& getMethodName() const noexcept { return request_.methodName; }
  [[nodiscard]] bool isJsonRpc() const noexcept { return request_.jsonRpc; }
  [[nodiscard]] DownloadEngine& getEngine() const noexcept { return engine_; }
  [[nodiscard]] RequestGroupMan& getQueue() const noexcept;

  [[nodiscard]] bool isAuthorized() const noexcept { return authorized_; }
  void markNotAuthorized() noexcept { authorized_ = false; }

  /// Null when the call has fewer parameters.
  template <typename T>
  [[nodiscard]] const T* optional(size_t index) const
  {
    if (index >= request_.params->size()) {
      return nullptr;
    }
    const T* value = downcast<T>(request_.params->get(index));
    if (value == nullptr) {
      failWrongType(index);
    }
    return value;
  }

  template <typename T>
  [[nodiscard]] const T& required(size_t index) const
  {
    const T* value = optional<T>(index);
    if (value == nullptr) {
      failMissing(index);
    }
    return *value;
  }

  [[nodiscard]] size_t requiredAtLeast(size_t index, int min) const;

  /// For a method whose only parameter is a GID.
  [[nodiscard]] kv_gid_t gid() const;

  /// An active or waiting download; without one, fails as failForGid() does.
  [[nodiscard]] std::shared_ptr<RequestGroup> findGroup(kv_gid_t gid,
                                                        std::string_view message) const;
  /// The same for a stopped one.
  [[nodiscard]] std::shared_ptr<DownloadResult> findResult(kv_gid_t gid,
                                                           std::string_view message) const;

  /// Has the engine act on a change to the queue in its very next turn.
  void wakeEngine() const;

private:
  [[noreturn]] static void failWrongType(size_t index);
  [[noreturn]] static void failMissing(size_t index);

  const RpcRequest& request_;
  DownloadEngine& engine_;
  bool authorized_ = true;
};

/// Any prefix that only one GID has will do.
[[nodiscard]] kv_gid_t str2Gid(const String& text);

/// Nothing for a parameter that was not given; throws for a negative one.
[[nodiscard]] std::optional<size_t> checkPosParam(const Integer* position);

/// The strings of a list that may be null; its other elements are skipped.
[[nodiscard]] std::vector<std::string> toStringList(const List* list);

/// Stores the options of a struct, which may be null, whose handlers have the property `accepts`.
/// Unknown names and values that are not strings are skipped; a bad value throws.
void gatherOption(Option& option, const Dict* options, bool (*accepts)(const OptionHandler&));

/// Throws the message, whose one %s stands for the GID.
[[noreturn]] void failForGid(std::string_view message, kv_gid_t gid);

[[nodiscard]] Result createGIDResponse(kv_gid_t gid);
[[nodiscard]] Result createOKResponse();

template <typename Strings>
[[nodiscard]] std::unique_ptr<List> toList(const Strings& strings)
{
  auto list = List::g();
  for (const auto& text : strings) {
    list->append(text);
  }
  return list;
}

} // namespace rpc
} // namespace korvo
