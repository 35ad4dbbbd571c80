/*
 * Turns tokenizer events into values held by frames. Scalars and new containers are set on the
 * current frame, while text gathers in characters_ until its key or string ends.
 */
#include "core/value/ValueBaseStructParserStateMachine.h"

#include <utility>

namespace korvo {

// The events are well nested and name their type, so the frames are all the state there is.

void ValueBaseStructParserStateMachine::beginElement(StructElementType type)
{
  switch (type) {
  case STRUCT_DICT_T:
    frames_.setCurrentFrameValue(Dict::g());
    break;
  case STRUCT_ARRAY_T:
    frames_.setCurrentFrameValue(List::g());
    break;
  case STRUCT_DICT_KEY_T:
  case STRUCT_ARRAY_DATA_T:
    // A member's frame is pushed by its key and popped only when its data ends, so name and value
    // share one frame and the start of the data needs no step here.
    frames_.pushFrame();
    break;
  case STRUCT_NULL_T:
    frames_.setCurrentFrameValue(Null::g());
    break;
  default:
    break;
  }
}

void ValueBaseStructParserStateMachine::endElement(StructElementType type)
{
  switch (type) {
  case STRUCT_DICT_KEY_T:
    // The exchange leaves characters_ empty, so the next string does not begin with this key.
    frames_.setCurrentFrameName(std::exchange(characters_, {}));
    break;
  case STRUCT_DICT_DATA_T:
    frames_.popStructFrame();
    break;
  case STRUCT_ARRAY_DATA_T:
    frames_.popArrayFrame();
    break;
  case STRUCT_STRING_T:
    frames_.setCurrentFrameValue(String::g(std::exchange(characters_, {})));
    break;
  default:
    break;
  }
}

void ValueBaseStructParserStateMachine::reset()
{
  frames_.reset();
  characters_.clear();
}

void ValueBaseStructParserStateMachine::charactersCallback(std::string_view characters)
{
  characters_ += characters;
}

void ValueBaseStructParserStateMachine::numberCallback(int64_t number, int /*fraction*/,
                                                       int /*exponent*/)
{
  // The call for 12.5e3 has number 12, fraction 5 and exponent 3, and stores 12.
  frames_.setCurrentFrameValue(Integer::g(number));
}

void ValueBaseStructParserStateMachine::boolCallback(bool value)
{
  frames_.setCurrentFrameValue(value ? Bool::gTrue() : Bool::gFalse());
}

} // namespace korvo
