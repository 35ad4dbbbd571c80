#include "core/value/XmlRpcRequestParserController.h"

#include <cassert>

namespace korvo::rpc {

void XmlRpcRequestParserController::pushFrame()
{
  saved_.push_back(std::exchange(current_, {}));
}

XmlRpcRequestParserController::Frame XmlRpcRequestParserController::popFrame()
{
  assert(!saved_.empty());
  Frame inner = std::exchange(current_, std::move(saved_.back()));
  saved_.pop_back();
  return inner;
}

void XmlRpcRequestParserController::popStructFrame()
{
  Frame member = popFrame();
  Dict* dict = downcast<Dict>(current_.value);
  assert(dict != nullptr);
  if (member.value && (allowEmptyMemberName_ || !member.name.empty())) {
    dict->put(member.name, std::move(member.value));
  }
}

void XmlRpcRequestParserController::popArrayFrame()
{
  Frame element = popFrame();
  List* list = downcast<List>(current_.value);
  assert(list != nullptr);
  if (element.value) {
    list->append(std::move(element.value));
  }
}

void XmlRpcRequestParserController::reset()
{
  saved_.clear();
  current_ = {};
  methodName_.clear();
}

} // namespace korvo::rpc
