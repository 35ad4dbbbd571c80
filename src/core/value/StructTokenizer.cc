/*
 * Runs step() over a chunk until the bytes are used up, an error is set or the document ends, and
 * reports slots to the receiver as they open and close.
 */
#include "core/value/StructTokenizer.h"

#include <cassert>

namespace korvo {

ssize_t StructTokenizer::parseUpdate(std::string_view chunk)
{
  size_t consumed = 0;
  while (consumed < chunk.size() && running()) {
    consumed += step(chunk.substr(consumed));
  }
  return error_ != 0 ? error_ : static_cast<ssize_t>(consumed);
}

ssize_t StructTokenizer::parseFinal(std::string_view chunk)
{
  const ssize_t consumed = parseUpdate(chunk);
  // An error already set makes running() false, so result stays 0 and consumed carries the
  // negative code.
  const int result = running() ? resultAtEarlyEnd() : 0;
  return result != 0 ? result : consumed;
}

void StructTokenizer::reset()
{
  receiver_.reset();
  depth_ = 0;
  error_ = 0;
  finished_ = false;
  restart();
}

void StructTokenizer::openSlot(StructElementType type, int tooDeep)
{
  if (depth_ == slots_.size()) {
    fail(tooDeep);
    return;
  }
  slots_[depth_++] = type;
  receiver_.beginElement(type);
}

StructElementType StructTokenizer::closeSlot()
{
  assert(depth_ > 0);
  const StructElementType type = slots_[--depth_];
  receiver_.endElement(type);
  return type;
}

} // namespace korvo
