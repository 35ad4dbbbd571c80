/*
 * Moves options between the host's name and value pairs and Option, with OptionParser's handlers
 * as the table of what exists. Writing is governed by the caller's filter, reading by
 * isReadable().
 */
#include "frame/api/host_options.h"

#include "core/text/strings.h"
#include "options/Option.h"
#include "options/OptionParser.h"

namespace korvo {

namespace {

const OptionHandler* findHandler(const std::string& name)
{
  return OptionParser::getInstance()->find(option::k2p(name));
}

bool isReadable(const OptionHandler& handler)
{
  return handler.getPref() != PREF_RPC_SECRET && handler.getPref() != PREF_RPC_PASSWD;
}

} // namespace

void apiGatherOption(Option& target, const KeyVals& pairs, OptionFilter filter)
{
  for (const auto& [name, value] : pairs) {
    // An unknown name and a filtered one are both passed over silently. A bad value throws from
    // parse(), and the pairs before it have by then been stored in `target`.
    if (const OptionHandler* handler = findHandler(name);
        handler != nullptr && (handler->*filter)()) {
      handler->parse(target, value);
    }
  }
}

const std::string& apiGetOption(const Option& option, const std::string& name)
{
  // An unknown name and a withheld one give the same empty answer.
  const OptionHandler* handler = findHandler(name);
  return handler != nullptr && isReadable(*handler) ? option.get(handler->getPref()) : KVSTR::NIL;
}

KeyVals apiListOptions(const Option& option, OptionFilter filter)
{
  KeyVals pairs;
  for (const OptionHandler* handler : OptionParser::getInstance()->findAll()) {
    if (isReadable(*handler) && option.defined(handler->getPref()) &&
        (filter == nullptr || (handler->*filter)())) {
      pairs.emplace_back(handler->getName(), option.get(handler->getPref()));
    }
  }
  return pairs;
}

} // namespace korvo
