#include "core/value/json.h"

#include <algorithm>
#include <utility>

#include "core/codec/base64.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "core/value/ValueBase.h"

namespace korvo::json {

namespace {

bool needsEscape(char c)
{
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '/' || c == '\\';
}

void appendEscape(std::string& out, char c)
{
  const size_t index = std::string_view("\"/\\\b\t\n\f\r").find(c);
  if (index == std::string_view::npos) {
    out += fmt("\\u%04X", static_cast<unsigned>(c));
  } else {
    out += '\\';
    out += "\"/\\btnfr"[index];
  }
}

void appendEscaped(std::string& out, std::string_view text)
{
  while (!text.empty()) {
    const std::string_view plain(text.begin(), std::ranges::find_if(text, needsEscape));
    out += plain;
    text.remove_prefix(plain.size());
    if (!text.empty()) {
      appendEscape(out, text.front());
      text.remove_prefix(1);
    }
  }
}

class JsonValueBaseVisitor final : public ValueBaseVisitor {
public:
  explicit JsonValueBaseVisitor(std::string& out) : out_(out) {}

  void visit(const String& value) override { writeString(value.s()); }
  void visit(const Integer& value) override { out_ += std::to_string(value.i()); }
  void visit(const Bool& value) override { out_ += value.val() ? "true" : "false"; }
  void visit(const Null& /*value*/) override { out_ += "null"; }
  void visit(const Encoded& value) override { out_ += value.getText(); }

  void visit(const List& list) override
  {
    out_ += '[';
    std::string_view separator;
    for (const auto& element : list) {
      out_ += std::exchange(separator, ",");
      element->accept(*this);
    }
    out_ += ']';
  }

  void visit(const Dict& dict) override
  {
    out_ += '{';
    std::string_view separator;
    for (const auto& [key, value] : dict) {
      out_ += std::exchange(separator, ",");
      writeString(key);
      out_ += ':';
      value->accept(*this);
    }
    out_ += '}';
  }

private:
  void writeString(std::string_view text)
  {
    out_ += '"';
    appendEscaped(out_, text);
    out_ += '"';
  }

  std::string& out_;
};

/// The value of the last parameter that begins with `prefix`, or empty.
std::string_view findParameter(const std::vector<std::string_view>& parameters,
                               std::string_view prefix)
{
  const auto found = std::find_if(parameters.rbegin(), parameters.rend(),
                                  [&](std::string_view text) { return text.starts_with(prefix); });
  return found == parameters.rend() ? std::string_view() : found->substr(prefix.size());
}

} // namespace

std::string jsonEscape(std::string_view text)
{
  std::string out;
  appendEscaped(out, text);
  return out;
}

std::string encode(const ValueBase* value)
{
  std::string out;
  encode(out, value);
  return out;
}

std::string& encode(std::string& out, const ValueBase* value)
{
  JsonValueBaseVisitor visitor(out);
  value->accept(visitor);
  return out;
}

JsonGetParam decodeGetParams(std::string_view query)
{
  if (!query.starts_with('?')) {
    return {};
  }
  const auto parameters = util::splitIter(query.substr(1), '&');
  const std::string method(findParameter(parameters, "method="));
  const std::string id(findParameter(parameters, "id="));
  const std::string_view encodedParams = findParameter(parameters, "params=");
  std::string callback(findParameter(parameters, "jsoncallback="));

  std::string params = base64::decode(util::percentDecode(encodedParams));
  if (method.empty() && id.empty()) {
    return {std::move(params), std::move(callback)};
  }
  std::vector<std::string> members;
  if (!method.empty()) {
    members.push_back(R"("method":")" + method + '"');
  }
  if (!id.empty()) {
    members.push_back(R"("id":")" + id + '"');
  }
  if (!encodedParams.empty()) {
    members.push_back(R"("params":)" + params);
  }
  return {'{' + strjoin(members, ",") + '}', std::move(callback)};
}

} // namespace korvo::json
