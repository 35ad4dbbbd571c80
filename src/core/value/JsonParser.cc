#include "core/value/JsonParser.h"

#include <algorithm>
#include <string>

#include "core/text/chars.h"
#include "core/text/coding.h"

namespace korvo::json {

namespace {

constexpr std::string_view JSON_TRUE_STR = "true";
constexpr std::string_view JSON_FALSE_STR = "false";
constexpr std::string_view JSON_NULL_STR = "null";

constexpr int MAX_EXPONENT = 18;
/// A fraction above this takes no more digits, so that it fits an int.
constexpr int MAX_OPEN_FRACTION = 99'999'999;

constexpr size_t CODE_UNIT_DIGITS = 4;
constexpr unsigned HIGH_SURROGATES = 0xD800;
constexpr unsigned LOW_SURROGATES = 0xDC00;
constexpr unsigned SURROGATE_PAYLOAD = 0x3FF;

bool isSurrogate(unsigned codeUnit, unsigned block)
{
  return (codeUnit & ~SURROGATE_PAYLOAD) == block;
}

unsigned joinSurrogates(unsigned high, unsigned low)
{
  return 0x10000 + ((high & SURROGATE_PAYLOAD) << 10U) + (low & SURROGATE_PAYLOAD);
}

// RFC 3629, section 3.
std::string toUtf8(unsigned codePoint)
{
  const auto lead = [&](unsigned mark, unsigned shift) {
    return static_cast<char>(mark | codePoint >> shift);
  };
  const auto tail = [&](unsigned shift) {
    return static_cast<char>(0x80U | (codePoint >> shift & 0x3FU));
  };
  if (codePoint < 0x80) {
    return {lead(0, 0)};
  }
  if (codePoint < 0x800) {
    return {lead(0xC0, 6), tail(0)};
  }
  if (codePoint < 0x10000) {
    return {lead(0xE0, 12), tail(6), tail(0)};
  }
  return {lead(0xF0, 18), tail(12), tail(6), tail(0)};
}

char unescape(char c)
{
  const size_t index = std::string_view("bfnrt").find(c);
  return index == std::string_view::npos ? c : "\b\f\n\r\t"[index];
}

} // namespace

size_t JsonParser::step(std::string_view input)
{
  const char c = input.front();
  if (state_ < JSON_STRING && (util::isLws(c) || util::isCRLF(c))) {
    return 1;
  }
  switch (state_) {
  case JSON_VALUE:
    return onValue(c);
  case JSON_OBJECT_KEY:
    return onObjectKey(c);
  case JSON_OBJECT_VAL:
    return onObjectValue(c);
  case JSON_OBJECT_SEP:
    return onObjectSeparator(c);
  case JSON_ARRAY:
    return onArray(c);
  case JSON_ARRAY_SEP:
    return onArraySeparator(c);
  case JSON_STRING:
    return onString(input);
  case JSON_STRING_ESCAPE:
    return onEscape(c);
  case JSON_STRING_LOW_SURROGATE_ESCAPE:
    return onSurrogatePrefix(c, '\\', JSON_STRING_LOW_SURROGATE_U);
  case JSON_STRING_LOW_SURROGATE_U:
    return onSurrogatePrefix(c, 'u', JSON_STRING_LOW_SURROGATE);
  case JSON_STRING_UNICODE:
  case JSON_STRING_LOW_SURROGATE:
    return onCodeUnitDigit(c);
  case JSON_NUMBER:
  case JSON_NUMBER_FRACTION:
  case JSON_NUMBER_EXPONENT:
    return onNumber(c);
  case JSON_NUMBER_EXPONENT_SIGN:
    return onExponentSign(c);
  case JSON_TRUE:
    return onLiteral(c, JSON_TRUE_STR);
  case JSON_FALSE:
    return onLiteral(c, JSON_FALSE_STR);
  case JSON_NULL:
    break;
  }
  return onLiteral(c, JSON_NULL_STR);
}

size_t JsonParser::onValue(char c)
{
  const auto begin = [this](StructElementType type, State state, size_t used) {
    receiver().beginElement(type);
    enter(state);
    return used;
  };
  switch (c) {
  case '"':
    return begin(STRUCT_STRING_T, JSON_STRING, 1);
  case '{':
    return begin(STRUCT_DICT_T, JSON_OBJECT_KEY, 1);
  case '[':
    return begin(STRUCT_ARRAY_T, JSON_ARRAY, 1);
  case 't':
    return begin(STRUCT_BOOL_T, JSON_TRUE, 0);
  case 'f':
    return begin(STRUCT_BOOL_T, JSON_FALSE, 0);
  case 'n':
    return begin(STRUCT_NULL_T, JSON_NULL, 0);
  default:
    break;
  }
  if (c != '-' && !util::isDigit(c)) {
    fail(ERR_UNEXPECTED_CHAR_BEFORE_VALUE);
    return 0;
  }
  number_ = {.negative = c == '-'};
  return begin(STRUCT_NUMBER_T, JSON_NUMBER, number_.negative ? 1 : 0);
}

size_t JsonParser::onObjectKey(char c)
{
  if (c == '"') {
    openSlot(STRUCT_DICT_KEY_T, ERR_TOO_DEEP);
    enter(JSON_STRING);
  } else if (c == '}') {
    endValue(STRUCT_DICT_T);
  } else {
    fail(ERR_UNEXPECTED_CHAR_BEFORE_KEY);
  }
  return 1;
}

size_t JsonParser::onObjectValue(char c)
{
  if (c == ':') {
    openSlot(STRUCT_DICT_DATA_T, ERR_TOO_DEEP);
    enter(JSON_VALUE);
  } else {
    fail(ERR_MISSING_COLON);
  }
  return 1;
}

size_t JsonParser::onObjectSeparator(char c)
{
  if (c == ',') {
    enter(JSON_OBJECT_KEY);
  } else if (c == '}') {
    endValue(STRUCT_DICT_T);
  } else {
    fail(ERR_MISSING_OBJECT_SEPARATOR);
  }
  return 1;
}

size_t JsonParser::onArray(char c)
{
  if (c == ']') {
    endValue(STRUCT_ARRAY_T);
    return 1;
  }
  openSlot(STRUCT_ARRAY_DATA_T, ERR_TOO_DEEP);
  enter(JSON_VALUE);
  return 0;
}

size_t JsonParser::onArraySeparator(char c)
{
  if (c == ',' || c == ']') {
    onArray(c);
  } else {
    fail(ERR_MISSING_ARRAY_SEPARATOR);
  }
  return 1;
}

size_t JsonParser::onString(std::string_view input)
{
  const std::string_view run(
      input.begin(), std::ranges::find_if(input, [](char c) { return c == '"' || c == '\\'; }));
  if (!run.empty()) {
    receiver().charactersCallback(run);
    return run.size();
  }
  if (input.front() == '\\') {
    enter(JSON_STRING_ESCAPE);
  } else if (inKey()) {
    closeSlot();
    enter(JSON_OBJECT_VAL);
  } else {
    endValue(STRUCT_STRING_T);
  }
  return 1;
}

size_t JsonParser::onEscape(char c)
{
  if (c == 'u') {
    enter(JSON_STRING_UNICODE);
  } else {
    const char meant = unescape(c);
    receiver().charactersCallback({&meant, 1});
    enter(JSON_STRING);
  }
  return 1;
}

size_t JsonParser::onSurrogatePrefix(char c, char expected, State next)
{
  if (c == expected) {
    enter(next);
  } else {
    fail(ERR_INVALID_UNICODE_ESCAPE);
  }
  return 1;
}

size_t JsonParser::onCodeUnitDigit(char c)
{
  if (!util::isHexDigit(c)) {
    fail(ERR_INVALID_UNICODE_ESCAPE);
    return 0;
  }
  // Four digits push out all of the previous code unit.
  codeUnit_ = static_cast<uint16_t>(unsigned{codeUnit_} << 4U | util::hexCharToUInt(c));
  if (++count_ == CODE_UNIT_DIGITS) {
    endCodeUnit();
  }
  return 1;
}

void JsonParser::endCodeUnit()
{
  unsigned codePoint = codeUnit_;
  if (state_ == JSON_STRING_LOW_SURROGATE) {
    if (!isSurrogate(codeUnit_, LOW_SURROGATES)) {
      fail(ERR_INVALID_UNICODE_ESCAPE);
      return;
    }
    codePoint = joinSurrogates(highSurrogate_, codeUnit_);
  } else if (isSurrogate(codeUnit_, HIGH_SURROGATES)) {
    highSurrogate_ = codeUnit_;
    enter(JSON_STRING_LOW_SURROGATE_ESCAPE);
    return;
  }
  receiver().charactersCallback(toUtf8(codePoint));
  enter(JSON_STRING);
}

size_t JsonParser::onNumber(char c)
{
  if (util::isDigit(c)) {
    addDigit(c);
  } else if (count_ == 0) {
    fail(ERR_INVALID_NUMBER);
  } else if (c == '.' && state_ == JSON_NUMBER) {
    enter(JSON_NUMBER_FRACTION);
  } else if ((c == 'e' || c == 'E') && state_ != JSON_NUMBER_EXPONENT) {
    enter(JSON_NUMBER_EXPONENT_SIGN);
  } else {
    receiver().numberCallback(number_.negative ? -number_.magnitude : number_.magnitude,
                              number_.fraction,
                              number_.negativeExponent ? -number_.exponent : number_.exponent);
    endValue(STRUCT_NUMBER_T);
    return 0;
  }
  return 1;
}

void JsonParser::addDigit(char c)
{
  ++count_;
  bool inRange = true;
  if (state_ == JSON_NUMBER) {
    inRange = appendDigit(number_.magnitude, c);
  } else if (state_ == JSON_NUMBER_EXPONENT) {
    number_.exponent = number_.exponent * 10 + (c - '0');
    inRange = number_.exponent <= MAX_EXPONENT;
  } else if (number_.fraction <= MAX_OPEN_FRACTION) {
    number_.fraction = number_.fraction * 10 + (c - '0');
  }
  if (!inRange) {
    fail(ERR_NUMBER_OUT_OF_RANGE);
  }
}

size_t JsonParser::onExponentSign(char c)
{
  number_.negativeExponent = c == '-';
  enter(JSON_NUMBER_EXPONENT);
  return c == '-' || c == '+' ? 1 : 0;
}

size_t JsonParser::onLiteral(char c, std::string_view word)
{
  if (c != word[count_]) {
    fail(ERR_UNEXPECTED_LITERAL);
  } else if (++count_ == word.size()) {
    if (state_ != JSON_NULL) {
      receiver().boolCallback(state_ == JSON_TRUE);
    }
    endValue(state_ == JSON_NULL ? STRUCT_NULL_T : STRUCT_BOOL_T);
  }
  return 1;
}

void JsonParser::enter(State state) noexcept
{
  state_ = state;
  count_ = 0;
}

void JsonParser::endValue(StructElementType type)
{
  receiver().endElement(type);
  if (atTopLevel()) {
    finish();
  } else {
    enter(closeSlot() == STRUCT_DICT_DATA_T ? JSON_OBJECT_SEP : JSON_ARRAY_SEP);
  }
}

} // namespace korvo::json
