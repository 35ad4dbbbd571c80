/*
 * Runs one host name lookup through c-ares and keeps its status, addresses and error text. c-ares
 * reports the sockets it wants watched through handle_sock_state, and whoever watches them passes
 * the ready ones back through process. The result arrives in finish, which c-ares may call from
 * within resolve, process or the channel's destruction. If the channel cannot be created, the
 * constructor keeps the error text, and resolve then ends at once in STATUS_ERROR.
 */
#include "net/dns/AsyncNameResolver.h"

#include <ares.h>
#include <netdb.h>

#include <algorithm>

#include "core/CHandle.h"
#include "core/log/log.h"

namespace korvo {

// process hands its arguments to c-ares unchanged, so NO_SOCKET has to mean the same there.
static_assert(AsyncNameResolver::NO_SOCKET == ARES_SOCKET_BAD);

void AsyncNameResolver::ChannelDeleter::operator()(ares_channeldata* channel) const noexcept
{
  // A lookup that is still pending is ended here with an error, so finish runs during destruction
  // and writes to status_ and error_.
  ares_destroy(channel);
}

AsyncNameResolver::AsyncNameResolver(int family, const std::string& servers) : family_(family)
{
  ares_options options{};
  // c-ares keeps this pointer for the life of the channel, so the object must stay at its address.
  options.sock_state_cb_data = this;
  options.sock_state_cb = [](void* self, ares_socket_t socket, int read, int write) {
    static_cast<AsyncNameResolver*>(self)->handle_sock_state({socket, read != 0, write != 0});
  };
  ares_channeldata* channel = nullptr;
  if (const int result = ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB);
      result != ARES_SUCCESS) {
    error_ = ares_strerror(result);
    return;
  }
  channel_.reset(channel);
  if (!servers.empty() && ares_set_servers_csv(channel, servers.c_str()) != ARES_SUCCESS) {
    KV_LOG_DEBUG("ares_set_servers_csv failed");
  }
}

void AsyncNameResolver::resolve(const std::string& hostname)
{
  if (!channel_) {
    status_ = STATUS_ERROR;
    return;
  }
  // Set before the call below, which may run the callback, and so set the final status, before it
  // returns.
  status_ = STATUS_QUERYING;
  ares_addrinfo_hints hints{};
  hints.ai_family = family_;
  const auto callback = [](void* self, int result, int /*timeouts*/, ares_addrinfo* answer) {
    // The answer belongs to the callback. finish copies the addresses out as text before it is
    // freed.
    const CHandle<ares_addrinfo, ares_freeaddrinfo> owner(answer);
    static_cast<AsyncNameResolver*>(self)->finish(result, answer);
  };
  ares_getaddrinfo(channel_.get(), hostname.c_str(), nullptr, &hints, callback, this);
}

void AsyncNameResolver::process(int readSocket, int writeSocket)
{
  if (channel_) {
    ares_process_fd(channel_.get(), readSocket, writeSocket);
  }
}

void AsyncNameResolver::handle_sock_state(SocketInterest interest)
{
  const auto known = std::ranges::find(sockets_, interest.socket, &SocketInterest::socket);
  // Neither read nor write means that c-ares no longer needs the socket watched, so its entry
  // goes.
  const bool wanted = interest.read || interest.write;
  if (known == sockets_.end()) {
    if (wanted) {
      sockets_.push_back(interest);
    }
  } else if (wanted) {
    *known = interest;
  } else {
    sockets_.erase(known);
  }
}

void AsyncNameResolver::finish(int result, const ares_addrinfo* answer)
{
  if (result != ARES_SUCCESS) {
    error_ = ares_strerror(result);
    status_ = STATUS_ERROR;
    return;
  }
  for (const ares_addrinfo_node* node = answer->nodes; node != nullptr; node = node->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST formats the address without a reverse lookup. One that cannot be formatted is
    // left out.
    if (getnameinfo(node->ai_addr, node->ai_addrlen, text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      resolvedAddresses_.emplace_back(text);
    }
  }
  // An answer without a usable address counts as a failure, so STATUS_SUCCESS implies at least one
  // address.
  status_ = resolvedAddresses_.empty() ? STATUS_ERROR : STATUS_SUCCESS;
  if (status_ == STATUS_ERROR) {
    error_ = "no address returned or address conversion failed";
  }
}

} // namespace korvo
