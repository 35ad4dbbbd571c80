#include "core/value/BencodeParser.h"

#include "core/text/chars.h"

namespace korvo::bittorrent {

namespace {

bool isFloatMark(char c)
{
  return util::isOneOf(c, "+-.E");
}

} // namespace

int BencodeParser::resultAtEarlyEnd() const noexcept
{
  return state_ == BENCODE_INITIAL ? 0 : ERR_PREMATURE_END;
}

size_t BencodeParser::step(std::string_view input)
{
  const char c = input.front();
  switch (state_) {
  case BENCODE_INITIAL:
  case BENCODE_VALUE:
    return onValue(c);
  case BENCODE_DICT_KEY:
    return onDictKey(c);
  case BENCODE_LIST:
    return onList(c);
  case BENCODE_STRING_LEN:
    return onStringLength(c);
  case BENCODE_STRING:
    return onString(input);
  case BENCODE_NUMBER_SIGN:
    return onNumberSign(c);
  case BENCODE_NUMBER:
    return onNumber(c);
  case BENCODE_FLOAT_NUMBER_IGNORE:
    break;
  }
  return onFloat(c);
}

size_t BencodeParser::onValue(char c)
{
  if (util::isDigit(c)) {
    receiver().beginElement(STRUCT_STRING_T);
    beginDigits(BENCODE_STRING_LEN);
    return 0;
  }
  if (c == 'd') {
    receiver().beginElement(STRUCT_DICT_T);
    state_ = BENCODE_DICT_KEY;
  } else if (c == 'l') {
    receiver().beginElement(STRUCT_ARRAY_T);
    state_ = BENCODE_LIST;
  } else if (c == 'i') {
    receiver().beginElement(STRUCT_NUMBER_T);
    beginDigits(BENCODE_NUMBER_SIGN);
  } else {
    fail(ERR_UNEXPECTED_CHAR_BEFORE_VALUE);
  }
  return 1;
}

size_t BencodeParser::onDictKey(char c)
{
  if (c == 'e') {
    endValue(STRUCT_DICT_T);
    return 1;
  }
  openSlot(STRUCT_DICT_KEY_T, ERR_TOO_DEEP);
  beginDigits(BENCODE_STRING_LEN);
  return 0;
}

size_t BencodeParser::onList(char c)
{
  if (c == 'e') {
    endValue(STRUCT_ARRAY_T);
    return 1;
  }
  openSlot(STRUCT_ARRAY_DATA_T, ERR_TOO_DEEP);
  state_ = BENCODE_VALUE;
  return 0;
}

size_t BencodeParser::onStringLength(char c)
{
  if (util::isDigit(c)) {
    sawDigit_ = true;
    if (!appendDigit(magnitude_, c)) {
      fail(ERR_STRING_LENGTH_OUT_OF_RANGE);
    }
  } else if (c != ':' || !sawDigit_) {
    fail(ERR_INVALID_STRING_LENGTH);
  } else if (magnitude_ == 0) {
    endString();
  } else {
    state_ = BENCODE_STRING;
  }
  return 1;
}

size_t BencodeParser::onString(std::string_view input)
{
  const std::string_view run = input.substr(0, static_cast<size_t>(magnitude_));
  receiver().charactersCallback(run);
  magnitude_ -= static_cast<int64_t>(run.size());
  if (magnitude_ == 0) {
    endString();
  }
  return run.size();
}

size_t BencodeParser::onNumberSign(char c)
{
  negative_ = c == '-';
  state_ = BENCODE_NUMBER;
  return negative_ || c == '+' ? 1 : 0;
}

size_t BencodeParser::onNumber(char c)
{
  if (util::isDigit(c)) {
    sawDigit_ = true;
    if (!appendDigit(magnitude_, c)) {
      fail(ERR_NUMBER_OUT_OF_RANGE);
    }
  } else if (sawDigit_ && c == 'e') {
    endNumber();
  } else if (sawDigit_ && isFloatMark(c)) {
    beginDigits(BENCODE_FLOAT_NUMBER_IGNORE);
  } else {
    fail(ERR_INVALID_NUMBER);
  }
  return 1;
}

size_t BencodeParser::onFloat(char c)
{
  if (c == 'e') {
    endNumber();
  } else if (!util::isDigit(c) && !isFloatMark(c)) {
    fail(ERR_INVALID_FLOAT_NUMBER);
  }
  return 1;
}

void BencodeParser::beginDigits(State state) noexcept
{
  state_ = state;
  magnitude_ = 0;
  sawDigit_ = false;
}

void BencodeParser::endString()
{
  if (!inKey()) {
    endValue(STRUCT_STRING_T);
    return;
  }
  closeSlot();
  openSlot(STRUCT_DICT_DATA_T, ERR_TOO_DEEP);
  state_ = BENCODE_VALUE;
}

void BencodeParser::endNumber()
{
  receiver().numberCallback(negative_ ? -magnitude_ : magnitude_, 0, 0);
  endValue(STRUCT_NUMBER_T);
}

void BencodeParser::endValue(StructElementType type)
{
  receiver().endElement(type);
  if (atTopLevel()) {
    finish();
  } else {
    state_ = closeSlot() == STRUCT_DICT_DATA_T ? BENCODE_DICT_KEY : BENCODE_LIST;
  }
}

} // namespace korvo::bittorrent
