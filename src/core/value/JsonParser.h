#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/value/StructTokenizer.h"

namespace korvo::json {

/// Incremental tokenizer of JSON (RFC 8259). Strings are passed on in runs and never buffered.
///
/// A comma before an object's "}" is tolerated and strings are not checked to be UTF-8. A number
/// at the top level is complete only once a further byte follows it.
class JsonParser final : public StructTokenizer {
public:
  enum Error : int8_t {
    ERR_UNEXPECTED_CHAR_BEFORE_VALUE = -1,
    ERR_UNEXPECTED_CHAR_BEFORE_KEY = -2,
    ERR_MISSING_COLON = -3,
    ERR_MISSING_OBJECT_SEPARATOR = -4,
    ERR_INVALID_UNICODE_ESCAPE = -5,
    ERR_INVALID_NUMBER = -6,
    ERR_NUMBER_OUT_OF_RANGE = -7,
    ERR_MISSING_ARRAY_SEPARATOR = -8,
    ERR_UNEXPECTED_LITERAL = -9,
    ERR_PREMATURE_END = -10,
    ERR_TOO_DEEP = -11,
  };

  /// `receiver` must outlive the parser.
  explicit JsonParser(StructParserStateMachine& receiver) noexcept : StructTokenizer(receiver) {}

private:
  enum State : uint8_t {
    // Between tokens, where white space is skipped.
    JSON_VALUE,
    JSON_OBJECT_KEY,
    JSON_OBJECT_VAL,
    JSON_OBJECT_SEP,
    JSON_ARRAY,
    JSON_ARRAY_SEP,
    // Inside a token.
    JSON_STRING,
    JSON_STRING_ESCAPE,
    JSON_STRING_UNICODE,
    JSON_STRING_LOW_SURROGATE_ESCAPE,
    JSON_STRING_LOW_SURROGATE_U,
    JSON_STRING_LOW_SURROGATE,
    JSON_NUMBER,
    JSON_NUMBER_FRACTION,
    JSON_NUMBER_EXPONENT_SIGN,
    JSON_NUMBER_EXPONENT,
    JSON_TRUE,
    JSON_FALSE,
    JSON_NULL,
  };

  struct Number {
    int64_t magnitude = 0;
    int fraction = 0;
    int exponent = 0;
    bool negative = false;
    bool negativeExponent = false;
  };

  size_t step(std::string_view input) override;
  [[nodiscard]] int resultAtEarlyEnd() const noexcept override { return ERR_PREMATURE_END; }
  void restart() noexcept override { state_ = JSON_VALUE; }

  // The step of each state.
  size_t onValue(char c);
  size_t onObjectKey(char c);
  size_t onObjectValue(char c);
  size_t onObjectSeparator(char c);
  size_t onArray(char c);
  size_t onArraySeparator(char c);
  size_t onString(std::string_view input);
  size_t onEscape(char c);
  size_t onSurrogatePrefix(char c, char expected, State next);
  size_t onCodeUnitDigit(char c);
  size_t onNumber(char c);
  size_t onExponentSign(char c);
  size_t onLiteral(char c, std::string_view word);

  void enter(State state) noexcept;
  void endCodeUnit();
  void addDigit(char c);
  void endValue(StructElementType type);

  State state_ = JSON_VALUE;
  /// Letters or digits read in the current state.
  size_t count_ = 0;
  uint16_t codeUnit_ = 0;
  uint16_t highSurrogate_ = 0;
  Number number_;
};

} // namespace korvo::json
