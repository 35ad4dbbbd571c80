#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/io/readBlocks.h"
#include "core/value/ValueBase.h"
#include "core/value/ValueBaseStructParserStateMachine.h"

namespace korvo {

/// A tokenizer and the builder it reports to: chunks in, a value tree out. Reusable.
///
///   GenericParser<json::JsonParser>
///   GenericParser<bittorrent::BencodeParser, ValueBaseStructParserStateMachine, true>
template <typename Parser, typename Builder = ValueBaseStructParserStateMachine,
          bool AllowEmptyMemberName = false>
class GenericParser {
public:
  GenericParser() { builder_.setAllowEmptyMemberName(AllowEmptyMemberName); }

  /// Returns the bytes consumed, or a negative error that stays until parseFinal() or reset().
  ssize_t parseUpdate(std::string_view chunk) { return parser_.parseUpdate(chunk); }

  /// Ends the document and starts over. `result` becomes the bytes consumed of `chunk`, or the
  /// negative error, in which case the value is null.
  [[nodiscard]] std::unique_ptr<ValueBase> parseFinal(std::string_view chunk, ssize_t& result)
  {
    result = parser_.parseFinal(chunk);
    auto value = result < 0 ? Builder::noResult() : builder_.getResult();
    reset();
    return value;
  }

  [[nodiscard]] std::unique_ptr<ValueBase> parseFinal(std::string_view chunk = {})
  {
    ssize_t result = 0;
    return parseFinal(chunk, result);
  }

  void reset() { parser_.reset(); }

private:
  Builder builder_;
  Parser parser_{builder_};
};

/// Null when the file cannot be opened or holds no complete document.
template <typename Parser>
[[nodiscard]] std::unique_ptr<ValueBase> parseFile(Parser& parser, const std::string& path)
{
  // Whatever stops the reading early, the parser knows whether it has seen a whole document.
  readBlocks(path, [&](std::string_view block) { return parser.parseUpdate(block) > 0; });
  return parser.parseFinal();
}

} // namespace korvo
