#pragma once

#include <cstdint>
#include <string_view>

namespace korvo {

enum StructElementType : uint8_t {
  STRUCT_DICT_T,
  STRUCT_DICT_KEY_T,
  STRUCT_DICT_DATA_T,
  STRUCT_ARRAY_T,
  STRUCT_ARRAY_DATA_T,
  STRUCT_STRING_T,
  STRUCT_NUMBER_T,
  STRUCT_BOOL_T,
  STRUCT_NULL_T,
};

/// Receives what the JSON and bencode tokenizers read. With X(...) for a begin and end of type X:
///
///   value = STRING(characters*) | NUMBER(number) | BOOL(bool) | NULL()
///         | ARRAY( ARRAY_DATA(value)* )
///         | DICT( { DICT_KEY(characters*) DICT_DATA(value) }* )
class StructParserStateMachine {
public:
  virtual ~StructParserStateMachine() = default;

  virtual void beginElement(StructElementType type) = 0;
  virtual void endElement(StructElementType type) = 0;

  /// Forgets everything, to receive a new document.
  virtual void reset() = 0;

  /// One of possibly many runs of the current string or key.
  virtual void charactersCallback(std::string_view characters) = 0;
  /// `fraction` is the digits after the point, as an integer.
  virtual void numberCallback(int64_t number, int fraction, int exponent) = 0;
  virtual void boolCallback(bool value) = 0;
};

} // namespace korvo
