/*
 * Turns finished RPC responses into JSON or XML text. The param of a response holds either the
 * result or an error struct, and its code decides how that is wrapped. JSON goes through
 * json::encode, XML through a visitor that appends to the output string. Parts of a result can be
 * rendered beforehand as Encoded values, which the XML visitor inserts unchanged.
 */
#include "rpc/call/RpcResponse.h"

#include <algorithm>
#include <bit>

#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/value/json.h"

namespace korvo::rpc {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

/// Copies the characters that `isAllowed`, and replaces the others and all malformed bytes.
template <typename Predicate>
std::string keepCharacters(std::string_view text, Predicate isAllowed)
{
  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    // The leading one bits of a UTF-8 lead byte give the sequence length: 0xE2 gives 3, ASCII
    // gives 0. A stray continuation byte gives 1 and fails the check below, as does a sequence cut
    // off by the end of the text.
    const auto announced = static_cast<size_t>(std::countl_one(static_cast<uint8_t>(text[0])));
    const std::string_view character = text.substr(0, std::max<size_t>(announced, 1));
    const bool wellFormed = announced == 0 || util::isWellFormedUtf8(character);
    kept += wellFormed && isAllowed(character) ? character : REPLACEMENT_CHARACTER;
    // After a malformed lead only one byte is skipped, so valid text behind it survives: E2 28 A1
    // becomes a replacement, "(" and another replacement.
    text.remove_prefix(wellFormed ? character.size() : 1);
  }
  return kept;
}

/// XML 1.0, section 2.2
bool isXmlCharacter(std::string_view character)
{
  // keepCharacters asks only about well-formed characters, so a single byte is ASCII here and the
  // sign of char does not matter.
  if (character.size() == 1) {
    const char c = character[0];
    return c >= ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  // These are U+FFFE and U+FFFF.
  return character != "\xEF\xBF\xBE" && character != "\xEF\xBF\xBF";
}

class XmlValueWriter final : public ValueBaseVisitor {
public:
  explicit XmlValueWriter(std::string& out) : out_(out) {}

  void visit(const String& value) override
  {
    out_ += "<value><string>";
    writeText(value.s());
    out_ += "</string></value>";
  }

  void visit(const Integer& value) override
  {
    out_.append("<value><int>").append(util::itos(value.i())).append("</int></value>");
  }

  void visit(const Bool& /*value*/) override {}
  void visit(const Null& /*value*/) override {}
  // Inserted without escaping, so the text must have been encoded ahead for XML, not for JSON.
  void visit(const Encoded& value) override { out_ += value.getText(); }

  void visit(const List& list) override
  {
    out_ += "<value><array><data>";
    for (const auto& element : list) {
      element->accept(*this);
    }
    out_ += "</data></array></value>";
  }

  void visit(const Dict& dict) override
  {
    out_ += "<value><struct>";
    for (const auto& [name, value] : dict) {
      out_ += "<member><name>";
      writeText(name);
      out_ += "</name>";
      value->accept(*this);
      out_ += "</member>";
    }
    out_ += "</struct></value>";
  }

private:
  void writeText(std::string_view text)
  {
    // Cleaning is needed besides escaping, because XML 1.0 cannot carry most control characters
    // even as references.
    out_ += util::htmlEscape(keepCharacters(text, isXmlCharacter));
  }

  std::string& out_;
};

/// Spares the text of a long listing from being copied again and again as it grows.
void reserveForListing(std::string& out, const ValueBase* result)
{
  constexpr size_t ENVELOPE_LENGTH = 128;
  const auto* list = downcast<List>(result);
  if (list == nullptr) {
    return;
  }
  size_t length = out.size() + ENVELOPE_LENGTH;
  for (const auto& element : *list) {
    if (const auto* encoded = downcast<Encoded>(element)) {
      // The extra byte leaves room for a comma in JSON. With 50 bytes written and two texts of
      // 1000, the total is 50 + 128 + 2 * 1001 = 2180.
      length += encoded->getText().size() + 1;
    }
  }
  out.reserve(length);
}

void appendJson(std::string& out, const RpcResponse& response)
{
  out += R"({"id":)";
  json::encode(out, response.id.get());
  out += R"(,"jsonrpc":"2.0",)";
  out += response.code == RpcResponse::SUCCESS ? R"("result":)" : R"("error":)";
  reserveForListing(out, response.param.get());
  json::encode(out, response.param.get());
  out += '}';
}

} // namespace

// The key names differ by protocol, so jsonRpc must match the serializer that will write the
// struct.
std::unique_ptr<Dict> createErrorStruct(RpcResponse::Code code, std::string_view message,
                                        bool jsonRpc)
{
  auto error = Dict::g();
  error->put(jsonRpc ? "code" : "faultCode", Integer::g(code));
  error->put(jsonRpc ? "message" : "faultString", message);
  return error;
}

std::unique_ptr<Encoded> encodeAhead(const ValueBase& value, bool jsonRpc)
{
  std::string text;
  if (jsonRpc) {
    json::encode(text, &value);
  } else {
    XmlValueWriter writer(text);
    value.accept(writer);
  }
  // Appending can leave spare capacity, which would stay allocated for as long as the result is
  // kept.
  text.shrink_to_fit();
  return std::make_unique<Encoded>(std::move(text));
}

std::string toJson(const RpcResponse& response)
{
  std::string out;
  appendJson(out, response);
  return out;
}

std::string toJsonBatch(std::span<const RpcResponse> responses)
{
  std::string out = "[";
  for (const RpcResponse& response : responses) {
    // Comparing addresses finds the first element, which works only because the loop variable is a
    // reference. An empty span gives "[]".
    if (&response != responses.data()) {
      out += ',';
    }
    appendJson(out, response);
  }
  out += ']';
  return out;
}

std::string toXml(const RpcResponse& response)
{
  const bool fault = response.code != RpcResponse::SUCCESS;
  std::string out = R"(<?xml version="1.0"?><methodResponse>)";
  out += fault ? "<fault>" : "<params><param>";
  reserveForListing(out, response.param.get());
  XmlValueWriter writer(out);
  // The writer adds the value element itself, so neither wrapper has one. The param must not be
  // null, even for a fault.
  response.param->accept(writer);
  out += fault ? "</fault>" : "</param></params>";
  out += "</methodResponse>";
  return out;
}

std::string replaceMalformedUtf8(std::string text)
{
  // Well-formed text is returned without being rebuilt. Control characters stay, since the
  // predicate accepts them.
  if (!util::isWellFormedUtf8(text)) {
    text = keepCharacters(text, [](std::string_view) { return true; });
  }
  return text;
}

} // namespace korvo::rpc
