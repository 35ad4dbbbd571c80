#pragma once

#include <memory>
#include <string>
#include <vector>

struct ares_addrinfo;
struct ares_channeldata;

namespace korvo {

/// One lookup of one address family, over a c-ares channel of its own. An EventPoll drives it.
class AsyncNameResolver {
public:
  enum STATUS { STATUS_READY, STATUS_QUERYING, STATUS_SUCCESS, STATUS_ERROR };

  struct SocketInterest {
    int socket;
    bool read;
    bool write;
  };

  static constexpr int NO_SOCKET = -1;

  /// `servers` is a comma-separated list of addresses; the system's serve when it is empty or bad.
  AsyncNameResolver(int family, const std::string& servers);
  AsyncNameResolver(const AsyncNameResolver&) = delete;
  AsyncNameResolver& operator=(const AsyncNameResolver&) = delete;

  /// Starts the lookup, which may end at once (a name in the hosts file).
  void resolve(const std::string& hostname);

  /// Reads from and writes to the sockets that are ready, and handles time-outs.
  void process(int readSocket, int writeSocket);

  /// The sockets to watch. They change with every call above.
  [[nodiscard]] const std::vector<SocketInterest>& getsock() const noexcept { return sockets_; }

  [[nodiscard]] STATUS getStatus() const noexcept { return status_; }
  [[nodiscard]] bool finished() const noexcept { return status_ > STATUS_QUERYING; }
  [[nodiscard]] int getFamily() const noexcept { return family_; }
  [[nodiscard]] const std::vector<std::string>& getResolvedAddresses() const noexcept
  {
    return resolvedAddresses_;
  }
  [[nodiscard]] const std::string& getError() const noexcept { return error_; }

private:
  struct ChannelDeleter {
    void operator()(ares_channeldata* channel) const noexcept;
  };

  void handle_sock_state(SocketInterest interest);
  void finish(int result, const ares_addrinfo* answer);

  int family_;
  STATUS status_ = STATUS_READY;
  std::vector<SocketInterest> sockets_;
  std::vector<std::string> resolvedAddresses_;
  std::string error_;
  /// Last, because its destruction calls back into the members above.
  std::unique_ptr<ares_channeldata, ChannelDeleter> channel_;
};

} // namespace korvo
