/*
 * Ties an entry's lifetime to its download's command count, which both constructors raise once
 * through delegation and the destructor lowers, while the next command stays owned here until
 * popNextCommand() moves it out and leaves null behind.
 */
#include "engine/group/RequestGroupEntry.h"

#include <utility>

#include "engine/group/RequestGroup.h"
#include "net/poll/Command.h"

namespace korvo {

RequestGroupEntry::RequestGroupEntry(RequestGroup& requestGroup,
                                     std::unique_ptr<Command> nextCommand)
    : requestGroup_(requestGroup), nextCommand_(std::move(nextCommand))
{
  requestGroup_.increaseNumCommand();
}

RequestGroupEntry::RequestGroupEntry(RequestGroup& requestGroup)
    : RequestGroupEntry(requestGroup, nullptr)
{}

RequestGroupEntry::~RequestGroupEntry()
{
  requestGroup_.decreaseNumCommand();
}

std::unique_ptr<Command> RequestGroupEntry::popNextCommand()
{
  return std::move(nextCommand_);
}

void RequestGroupEntry::pushNextCommand(std::unique_ptr<Command> nextCommand)
{
  nextCommand_ = std::move(nextCommand);
}

} // namespace korvo
