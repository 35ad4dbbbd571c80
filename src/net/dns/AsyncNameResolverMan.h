#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvo {

class AsyncNameResolver;
class Command;
class EventPoll;
class Option;

/// The AAAA and A lookups of one host name for one command, combined into one answer.
///
///   if (!man.started()) man.startAsync(host, engine.getEventPoll(), *this);
///   switch (man.getStatus()) ...
///
/// The lookups wake the command through the event poll, which must outlive this object. They have
/// no deadline of their own.
class AsyncNameResolverMan {
public:
  enum class Status { FAILED = -1, WAITING = 0, DONE = 1 };

  AsyncNameResolverMan() = default;
  ~AsyncNameResolverMan() { disableNameResolverCheck(); }
  AsyncNameResolverMan(const AsyncNameResolverMan&) = delete;
  AsyncNameResolverMan& operator=(const AsyncNameResolverMan&) = delete;

  // Both families are on at first.
  void setIPv4(bool enabled) noexcept { ipv4_ = enabled; }
  void setIPv6(bool enabled) noexcept { ipv6_ = enabled; }
  void setServers(std::string servers) noexcept { servers_ = std::move(servers); }

  /// Drops any earlier lookups first.
  void startAsync(const std::string& hostname, EventPoll& poll, Command& command);
  [[nodiscard]] bool started() const noexcept { return !resolvers_.empty(); }

  /// DONE as soon as the A lookup has succeeded, or when all have ended and one has; also, without
  /// addresses, when nothing was started.
  [[nodiscard]] Status getStatus() const noexcept;

  /// The addresses found so far, IPv6 first.
  [[nodiscard]] std::vector<std::string> getResolvedAddress() const;
  /// The text of the first lookup that failed, or "".
  [[nodiscard]] const std::string& getLastError() const noexcept;

  /// Takes the lookups out of the event poll; their results so far stay.
  void disableNameResolverCheck();
  /// Forgets the lookups.
  void reset();

private:
  void startLookup(int family, const std::string& hostname);

  bool ipv4_ = true;
  bool ipv6_ = true;
  std::string servers_;
  std::vector<std::shared_ptr<AsyncNameResolver>> resolvers_;
  // Set while the resolvers are registered.
  EventPoll* poll_ = nullptr;
  Command* command_ = nullptr;
};

/// Sets the DNS servers, and turns off the families that the host lacks or the options forbid. May
/// have to list the host's interfaces, so call it only when a lookup is about to start.
void configureAsyncNameResolverMan(AsyncNameResolverMan& man, const Option& option);

} // namespace korvo
