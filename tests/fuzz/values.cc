// JSON, bencode and XML-RPC. The first byte chooses among them.

#include <optional>

#include "core/codec/base32.h"
#include "core/codec/base64.h"
#include "core/value/BencodeParser.h"
#include "core/value/GenericParser.h"
#include "core/value/JsonParser.h"
#include "core/value/XmlParser.h"
#include "core/value/bencode2.h"
#include "core/value/json.h"
#include "fuzz.h"
#include "rpc/call/XmlRpcRequestParserStateMachine.h"

namespace korvo::fuzz {

namespace {

/// The document's value, encoded again; nothing when it is malformed.
template <typename Tokenizer>
std::optional<std::string> reencode(std::string_view text, size_t chunkSize)
{
  GenericParser<Tokenizer> parser;
  // The chunk size must not be 0 unless the text is empty, or the offset would never advance.
  for (size_t offset = 0; offset < text.size(); offset += chunkSize) {
    parser.parseUpdate(text.substr(offset, chunkSize));
  }
  const auto value = parser.parseFinal();
  if (!value) {
    return std::nullopt;
  }
  return std::is_same_v<Tokenizer, json::JsonParser> ? json::encode(value.get())
                                                     : bencode2::encode(value.get());
}

template <typename Tokenizer>
void checkTokenizer(std::string_view text)
{
  const auto whole = reencode<Tokenizer>(text, text.size());
  // Feeding single bytes must give the same result, refusals included, since two empty optionals
  // compare equal.
  require(reencode<Tokenizer>(text, 1) == whole);
  // Encoding may replace what the format cannot carry, but its result must always decode.
  require(!whole || reencode<Tokenizer>(*whole + ' ', whole->size()));
}

void readXmlRpc(std::string_view text)
{
  rpc::XmlRpcRequestParserStateMachine machine;
  xml::XmlParser parser(machine);
  // The text is cut in the middle, which can fall inside a tag: 5 bytes go in as 2 and 3.
  parser.parseUpdate(text.substr(0, text.size() / 2));
  // A negative return means failure, and the machine's result is read only without one.
  if (parser.parseFinal(text.substr(text.size() / 2)) >= 0) {
    static_cast<void>(json::encode(machine.getResult().params.get()));
  }
}

} // namespace

void run(std::string_view input)
{
  switch (takeByte(input)) {
  case 'j':
    checkTokenizer<json::JsonParser>(input);
    break;
  case 'b':
    checkTokenizer<bittorrent::BencodeParser>(input);
    break;
  case 'x':
    readXmlRpc(input);
    break;
  default:
    // Arbitrary text may be malformed for these two decoders, so their results are dropped. The
    // round trips below must hold for any bytes, including none.
    static_cast<void>(json::decodeGetParams(input));
    static_cast<void>(base32::decode(input));
    require(base32::decode(base32::encode(input)) == input);
    require(base64::decode(base64::encode(input)) == input);
  }
}

} // namespace korvo::fuzz
