#pragma once

#include <string>
#include <string_view>

namespace korvo {
class ValueBase;
}

/// Writing JSON. To read it, use GenericParser<json::JsonParser>.
namespace korvo::json {

/// The inside of a JSON string. Bytes from 0x7F on are copied as they are.
[[nodiscard]] std::string jsonEscape(std::string_view text);

/// Compact text, members in key order.
[[nodiscard]] std::string encode(const ValueBase* value);

/// Appends that text to `out`.
std::string& encode(std::string& out, const ValueBase* value);

struct JsonGetParam {
  std::string request;
  /// The JSONP callback as the client wrote it: neither decoded nor checked.
  std::string callback;
};

/// Turns the query of a JSON-RPC call by GET, "?method=M&id=I&params=BASE64&jsoncallback=F", into
/// request text. Without method and id, the parameters are the whole request.
[[nodiscard]] JsonGetParam decodeGetParams(std::string_view query);

} // namespace korvo::json
