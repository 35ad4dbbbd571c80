/*
 * Walks a tree of Metalink element states in step with the XML parser's events, and lets the
 * matched states fill the controller. The namespace of the root element picks the Metalink 3 or
 * Metalink 4 tree. beginElement looks up the new element among the children of the state on top of
 * the stack and pushes the result; endElement pops it and hands over the text. An unknown element
 * is pushed as null, which makes everything below it null too.
 */
#include "metalink/MetalinkParserStateMachine.h"

#include <algorithm>

#include "metalink/MetalinkParserState.h"

namespace korvo {

namespace {

std::span<const MetalinkParserState> rootStatesOf(std::string_view nsUri)
{
  if (nsUri == METALINK4_NAMESPACE_URI) {
    return {&getMetalinkStateV4(), 1};
  }
  if (nsUri == METALINK3_NAMESPACE_URI) {
    return {&getMetalinkState(), 1};
  }
  return {};
}

} // namespace

MetalinkParserStateMachine::MetalinkParserStateMachine(std::string baseUri)
{
  controller_.setBaseUri(std::move(baseUri));
}

bool MetalinkParserStateMachine::needsCharactersBuffering() const
{
  return !stack_.empty() && stack_.back() != nullptr && stack_.back()->children.empty();
}

void MetalinkParserStateMachine::beginElement(std::string_view localname,
                                              std::string_view /*prefix*/, std::string_view nsUri,
                                              std::span<const XmlAttr> attrs)
{
  if (stack_.empty()) {
    // Must come before findState, which compares each element's namespace with this one.
    rootNsUri_ = nsUri;
  }
  const MetalinkParserState* state = findState(localname, nsUri);
  // Pushed even when null, because endElement pops once for each element.
  stack_.push_back(state);
  if (state != nullptr && state->begin != nullptr) {
    state->begin(controller_, {attrs, nsUri});
  }
}

void MetalinkParserStateMachine::endElement(std::string_view /*localname*/,
                                            std::string_view /*prefix*/, std::string_view /*nsUri*/,
                                            std::string characters)
{
  const MetalinkParserState* state = stack_.back();
  stack_.pop_back();
  if (state != nullptr && state->end != nullptr) {
    state->end(controller_, std::move(characters));
  }
}

void MetalinkParserStateMachine::reset()
{
  controller_.reset();
  // rootNsUri_ may keep its old value: the next element finds the stack empty and overwrites it.
  stack_.clear();
}

std::string MetalinkParserStateMachine::getErrorString() const
{
  std::string text = "Specification violation: ";
  for (const auto& error : controller_.getErrors()) {
    text.append(error).append(", ");
  }
  return text;
}

const MetalinkParserState* MetalinkParserStateMachine::findState(std::string_view localname,
                                                                 std::string_view nsUri) const
{
  // Inside a skipped element the top is null, so this test also guards the dereference below.
  if (nsUri != rootNsUri_ || (!stack_.empty() && stack_.back() == nullptr)) {
    return nullptr;
  }
  const auto candidates = stack_.empty() ? rootStatesOf(nsUri) : stack_.back()->children;
  const auto found = std::ranges::find(candidates, localname, &MetalinkParserState::element);
  return found == candidates.end() ? nullptr : &*found;
}

} // namespace korvo
