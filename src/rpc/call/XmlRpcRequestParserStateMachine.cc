/*
 * Turns the start and end tags of an XML-RPC call into an RpcRequest. A start tag pushes a state
 * found from the enclosing state and the tag's name; the end tag pops it and acts on what was
 * popped. The values grow in the frames of controller_: a parameter, a struct member and an array
 * element each open a frame, the tags inside set its value or name, and the end tag closes it.
 * getResult() belongs after the last end tag, and reset() before the next document.
 */
#include "rpc/call/XmlRpcRequestParserStateMachine.h"

#include <algorithm>

#include "core/codec/base64.h"
#include "core/text/numbers.h"

namespace korvo::rpc {

namespace {

using State = XmlRpcRequestParserStateMachine::State;
using enum XmlRpcRequestParserStateMachine::State;

// A row reads: inside `parent`, the tag `element` opens `child`.
struct Transition {
  State parent;
  std::string_view element;
  State child;
};

// A `double` is kept as its text. A type without a row, such as `boolean`, becomes UNKNOWN.
constexpr Transition TRANSITIONS[] = {
    {INITIAL, "methodCall", METHOD_CALL},
    {METHOD_CALL, "methodName", METHOD_NAME},
    {METHOD_CALL, "params", PARAMS},
    {PARAMS, "param", PARAM},
    {PARAM, "value", VALUE},
    {VALUE, "i4", INT},
    {VALUE, "int", INT},
    {VALUE, "string", STRING},
    {VALUE, "double", STRING},
    {VALUE, "base64", BASE64},
    {VALUE, "struct", STRUCT},
    {VALUE, "array", ARRAY},
    {STRUCT, "member", MEMBER},
    {MEMBER, "name", NAME},
    {MEMBER, "value", VALUE},
    {ARRAY, "data", DATA},
    {DATA, "value", ARRAY_VALUE},
};

State childOf(State parent, std::string_view element)
{
  // An array element takes the same type tags as any other value, so it borrows the rows of VALUE:
  // `i4` inside ARRAY_VALUE gives INT.
  if (parent == ARRAY_VALUE) {
    parent = VALUE;
  }
  const auto* found = std::ranges::find_if(TRANSITIONS, [&](const Transition& transition) {
    return transition.parent == parent && transition.element == element;
  });
  // No row has UNKNOWN as its parent, so whatever stands inside an unknown element is unknown too.
  return found == std::end(TRANSITIONS) ? UNKNOWN : found->child;
}

} // namespace

bool XmlRpcRequestParserStateMachine::needsCharactersBuffering() const
{
  // VALUE and ARRAY_VALUE are here for values without a type tag, whose text stands directly in
  // them.
  constexpr State WITH_TEXT[] = {METHOD_NAME, VALUE, ARRAY_VALUE, INT, STRING, BASE64, NAME};
  return std::ranges::find(WITH_TEXT, current()) != std::end(WITH_TEXT);
}

void XmlRpcRequestParserStateMachine::beginElement(std::string_view localname,
                                                   std::string_view /*prefix*/,
                                                   std::string_view /*nsUri*/,
                                                   std::span<const XmlAttr> /*attrs*/)
{
  states_.push_back(childOf(current(), localname));
  switch (current()) {
  case PARAMS:
  case ARRAY:
    controller_.setCurrentFrameValue(List::g());
    break;
  case STRUCT:
    controller_.setCurrentFrameValue(Dict::g());
    break;
  case PARAM:
  case MEMBER:
  case ARRAY_VALUE:
    controller_.pushFrame();
    break;
  default:
    break;
  }
}

void XmlRpcRequestParserStateMachine::endElement(std::string_view /*localname*/,
                                                 std::string_view /*prefix*/,
                                                 std::string_view /*nsUri*/, std::string characters)
{
  // Read before the pop, after which current() is the enclosing element.
  const State state = current();
  states_.pop_back();
  switch (state) {
  case METHOD_NAME:
    controller_.setMethodName(std::move(characters));
    break;
  case NAME:
    controller_.setCurrentFrameName(std::move(characters));
    break;
  case INT:
    // Text that is no integer sets nothing, and the frame stays without a value.
    if (const auto number = util::parseIntNoThrow(characters)) {
      controller_.setCurrentFrameValue(Integer::g(*number));
    }
    break;
  case STRING:
    controller_.setCurrentFrameValue(String::g(std::move(characters)));
    break;
  case BASE64:
    controller_.setCurrentFrameValue(String::g(base64::decode(characters)));
    break;
  case VALUE:
  case ARRAY_VALUE:
    // A value without a type is a string.
    if (controller_.getCurrentFrameValue() == nullptr && !characters.empty()) {
      controller_.setCurrentFrameValue(String::g(std::move(characters)));
    }
    // Only an array element opened a frame of its own; the frame of a plain VALUE belongs to its
    // PARAM or MEMBER, which closes it.
    if (state == ARRAY_VALUE) {
      controller_.popArrayFrame();
    }
    break;
  case PARAM:
    controller_.popArrayFrame();
    break;
  case MEMBER:
    controller_.popStructFrame();
    break;
  default:
    break;
  }
}

void XmlRpcRequestParserStateMachine::reset()
{
  states_.clear();
  controller_.reset();
}

RpcRequest XmlRpcRequestParserStateMachine::getResult()
{
  RpcRequest request{controller_.getMethodName()};
  if (auto params = takeList(controller_.popCurrentFrameValue())) {
    request.params = std::move(params);
  }
  return request;
}

} // namespace korvo::rpc
