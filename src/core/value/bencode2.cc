#include "core/value/bencode2.h"

#include "core/Exception.h"
#include "core/text/fmt.h"
#include "core/value/BencodeParser.h"
#include "core/value/GenericParser.h"

namespace korvo::bencode2 {

namespace {

// Empty keys are kept, since an info hash is taken over the tree encoded again.
using Decoder = GenericParser<bittorrent::BencodeParser, ValueBaseStructParserStateMachine, true>;

class BencodeValueBaseVisitor final : public ValueBaseVisitor {
public:
  explicit BencodeValueBaseVisitor(std::string& out) : out_(out) {}

  void visit(const String& value) override { writeString(value.s()); }
  void visit(const Integer& value) override
  {
    out_ += 'i';
    out_ += std::to_string(value.i());
    out_ += 'e';
  }
  void visit(const Bool& /*value*/) override {}
  void visit(const Null& /*value*/) override {}
  void visit(const Encoded& value) override { out_ += value.getText(); }

  void visit(const List& list) override
  {
    out_ += 'l';
    for (const auto& element : list) {
      element->accept(*this);
    }
    out_ += 'e';
  }

  void visit(const Dict& dict) override
  {
    out_ += 'd';
    for (const auto& [key, value] : dict) {
      writeString(key);
      value->accept(*this);
    }
    out_ += 'e';
  }

private:
  void writeString(std::string_view bytes)
  {
    out_ += std::to_string(bytes.size());
    out_ += ':';
    out_ += bytes;
  }

  std::string& out_;
};

} // namespace

std::unique_ptr<ValueBase> decode(std::string_view data, size_t& end)
{
  ssize_t result = 0;
  auto value = Decoder().parseFinal(data, result);
  if (result < 0) {
    throw DlAbortEx(fmt("Bencode decoding failed: error=%d", static_cast<int>(result)),
                    error_code::BENCODE_PARSE_ERROR);
  }
  end = static_cast<size_t>(result);
  return value;
}

std::unique_ptr<ValueBase> decode(std::string_view data)
{
  size_t end = 0;
  return decode(data, end);
}

std::unique_ptr<ValueBase> decodeFile(const std::string& path)
{
  Decoder decoder;
  return parseFile(decoder, path);
}

std::string encode(const ValueBase* value)
{
  std::string out;
  BencodeValueBaseVisitor visitor(out);
  value->accept(visitor);
  return out;
}

} // namespace korvo::bencode2
