#pragma once

#include <cstdint>
#include <string_view>

#include "core/value/StructTokenizer.h"

namespace korvo::bittorrent {

/// Incremental tokenizer of bencode (BEP 3). Input without any value is not an error.
///
/// It tolerates what torrents in the wild contain: leading zeros, keys out of order, and
/// floating-point numbers, which read as 0.
class BencodeParser final : public StructTokenizer {
public:
  enum Error : int8_t {
    ERR_UNEXPECTED_CHAR_BEFORE_VALUE = -1,
    ERR_INVALID_NUMBER = -2,
    ERR_NUMBER_OUT_OF_RANGE = -3,
    ERR_PREMATURE_END = -4,
    ERR_TOO_DEEP = -5,
    ERR_INVALID_STRING_LENGTH = -6,
    ERR_STRING_LENGTH_OUT_OF_RANGE = -7,
    ERR_INVALID_FLOAT_NUMBER = -8,
  };

  /// `receiver` must outlive the parser.
  explicit BencodeParser(StructParserStateMachine& receiver) noexcept : StructTokenizer(receiver) {}

private:
  enum State : uint8_t {
    BENCODE_INITIAL,
    BENCODE_VALUE,
    BENCODE_DICT_KEY,
    BENCODE_LIST,
    BENCODE_STRING_LEN,
    BENCODE_STRING,
    BENCODE_NUMBER_SIGN,
    BENCODE_NUMBER,
    BENCODE_FLOAT_NUMBER_IGNORE,
  };

  size_t step(std::string_view input) override;
  [[nodiscard]] int resultAtEarlyEnd() const noexcept override;
  void restart() noexcept override { state_ = BENCODE_INITIAL; }

  // The step of each state.
  size_t onValue(char c);
  size_t onDictKey(char c);
  size_t onList(char c);
  size_t onStringLength(char c);
  size_t onString(std::string_view input);
  size_t onNumberSign(char c);
  size_t onNumber(char c);
  size_t onFloat(char c);

  void beginDigits(State state) noexcept;
  void endString();
  void endNumber();
  void endValue(StructElementType type);

  State state_ = BENCODE_INITIAL;
  /// The integer being read, or the bytes of the string that are still to come.
  int64_t magnitude_ = 0;
  bool negative_ = false;
  bool sawDigit_ = false;
};

} // namespace korvo::bittorrent
