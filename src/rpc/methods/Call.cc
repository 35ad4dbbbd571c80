/*
 * Gives the remote methods checked access to their parameters and to the download queue. A
 * parameter that is missing, of the wrong type or out of range ends the call with a DlAbortEx,
 * which RpcMethod::execute() turns into an error response. The methods therefore use what they get
 * back without testing it again.
 */
#include "rpc/methods/Call.h"

#include "core/Exception.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/loop/DownloadEngine.h"
#include "options/OptionParser.h"

namespace korvo::rpc {

// Defined here because the header only declares DownloadEngine.
RequestGroupMan& Call::getQueue() const noexcept
{
  return engine_.getRequestGroupMan();
}

// `min` must not be negative, or a negative value could pass the check and wrap to a huge size_t.
// With a minimum of 1, a parameter of 0 throws and 1 is returned as it is.
size_t Call::requiredAtLeast(size_t index, int min) const
{
  const int64_t value = required<Integer>(index).i();
  if (value < min) {
    throw DlAbortEx(fmt("The integer parameter at %lu has invalid value: %s", index,
                        fmt("the value must be greater than or equal to %d.", min).c_str()));
  }
  return static_cast<size_t>(value);
}

kv_gid_t Call::gid() const
{
  return str2Gid(required<String>(0));
}

std::shared_ptr<RequestGroup> Call::findGroup(kv_gid_t gid, std::string_view message) const
{
  auto group = getQueue().findGroup(gid);
  if (!group) {
    failForGid(message, gid);
  }
  return group;
}

std::shared_ptr<DownloadResult> Call::findResult(kv_gid_t gid, std::string_view message) const
{
  auto result = getQueue().findDownloadResult(gid);
  if (!result) {
    failForGid(message, gid);
  }
  return result;
}

void Call::wakeEngine() const
{
  engine_.setRefreshInterval(std::chrono::milliseconds(0));
}

void Call::failWrongType(size_t index)
{
  throw DlAbortEx(fmt("The parameter at %lu has wrong type.", index));
}

void Call::failMissing(size_t index)
{
  throw DlAbortEx(fmt("The parameter at %lu is required but missing.", index));
}

kv_gid_t str2Gid(const String& text)
{
  const auto [status, gid] = GroupId::expandUnique(text.s());
  switch (status) {
  case GroupId::OK:
    return gid;
  case GroupId::ERR_NOT_UNIQUE:
    throw DlAbortEx(fmt("GID %s is not unique", text.s().c_str()));
  case GroupId::ERR_NOT_FOUND:
    throw DlAbortEx(fmt("GID %s is not found", text.s().c_str()));
  default:
    throw DlAbortEx(fmt("Invalid GID %s", text.s().c_str()));
  }
}

std::optional<size_t> checkPosParam(const Integer* position)
{
  if (position == nullptr) {
    return std::nullopt;
  }
  // Tested before the cast, which would turn -1 into the largest size_t.
  if (position->i() < 0) {
    throw DlAbortEx("Position must be greater than or equal to 0.");
  }
  return static_cast<size_t>(position->i());
}

std::vector<std::string> toStringList(const List* list)
{
  std::vector<std::string> strings;
  if (list != nullptr) {
    for (const auto& element : *list) {
      if (const auto* text = downcast<String>(element)) {
        strings.push_back(text->s());
      }
    }
  }
  return strings;
}

// `accepts` decides which options a method may touch, and those it refuses are skipped without an
// error. If a bad value throws, the options before it are already in `option`, so callers pass a
// fresh or copied Option and apply it only after this returns.
void gatherOption(Option& option, const Dict* options, bool (*accepts)(const OptionHandler&))
{
  if (options == nullptr) {
    return;
  }
  for (const auto& [name, value] : *options) {
    const OptionHandler* handler = OptionParser::getInstance()->find(option::k2p(name));
    if (handler == nullptr || !accepts(*handler)) {
      continue;
    }
    // A string is parsed whole. A list counts only for a cumulative option, where each of its
    // strings is added as one item; for other options it is ignored.
    if (const auto* text = downcast<String>(value)) {
      handler->parse(option, text->s());
    } else if (handler->getCumulative()) {
      for (const std::string& item : toStringList(downcast<List>(value))) {
        handler->parseItem(option, item);
      }
    }
  }
}

// The message is no format string for fmt(): its %s is replaced as plain text, so the message may
// be a string_view without a terminating null.
void failForGid(std::string_view message, kv_gid_t gid)
{
  throw DlAbortEx(util::replace(message, "%s", GroupId::toHex(gid)));
}

Result createGIDResponse(kv_gid_t gid)
{
  return String::g(GroupId::toHex(gid));
}

Result createOKResponse()
{
  return String::g("OK");
}

} // namespace korvo::rpc
