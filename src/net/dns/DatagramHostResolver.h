#pragma once

#include <optional>
#include <string>

#include "net/dns/AsyncNameResolverMan.h"

namespace korvo {

/// Finds one address of one family for a host that a command wants to send datagrams to. It blocks
/// unless "async-dns" is on, in which case the answer wakes the command.
class DatagramHostResolver {
public:
  /// `option`, `poll` and `command` must outlive the resolver.
  DatagramHostResolver(int family, const Option& option, EventPoll& poll, Command& command) noexcept
      : family_(family), option_(option), poll_(poll), command_(command)
  {}

  /// Nothing while the lookup runs: ask for the same host again. "" after a logged failure.
  [[nodiscard]] std::optional<std::string> resolve(const std::string& host);

private:
  [[nodiscard]] std::string resolveBlocking(const std::string& host) const;
  [[nodiscard]] std::optional<std::string> resolveAsync(const std::string& host);

  int family_;
  const Option& option_;
  EventPoll& poll_;
  Command& command_;
  AsyncNameResolverMan lookup_;
};

} // namespace korvo
