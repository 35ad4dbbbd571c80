// SocketCore: the settings of the whole process.

#include <utility>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketSettings.h"
#include "net/socket/addrinfo.h"
#include "net/socket/interfaces.h"

namespace korvo {

namespace {

// Finds out by trying: the system refuses to bind a socket to an address the host does not have.
// The temporary socket is gone at the end of the statement, so nothing stays bound.
bool isOwnAddress(const SockAddr& address)
{
  try {
    SocketCore().bind(address);
    return true;
  } catch (const RecoverableException&) {
    return false;
  }
}

std::vector<SockAddr> findBindAddresses(const std::string& interface)
{
  // The lookup uses the protocol family in force now, so a later setProtocolFamily() does not
  // change the addresses already chosen.
  std::vector<SockAddr> addresses =
      SocketCore::getInterfaceAddress(interface, socketSettings().protocolFamily);
  if (addresses.empty()) {
    throw DlAbortEx(
        fmt(_("Failed to find given interface %s, cause: %s"), interface.c_str(), "not available"));
  }
  for (const SockAddr& address : addresses) {
    KV_LOG_DEBUG("Sockets will bind to %s", address.toEndpoint().addr.c_str());
  }
  return addresses;
}

// Collects all the lists before it touches the settings, so an interface that cannot be found
// throws and leaves the earlier configuration as it was.
void useInterfaces(const std::vector<std::string>& interfaces)
{
  std::vector<std::vector<SockAddr>> lists;
  lists.reserve(interfaces.size());
  for (const std::string& interface : interfaces) {
    lists.push_back(findBindAddresses(interface));
  }
  socketSettings().bindAddrsList = std::move(lists);
  // The old turn may lie beyond the end of the new list.
  socketSettings().nextInterface = 0;
}

} // namespace

void SocketCore::resetSettings() noexcept
{
  SocketSettings& settings = socketSettings();
  // A default-constructed object supplies the initial values; the TLS contexts are moved into it
  // first, or the assignment would drop them.
  SocketSettings initial;
  initial.clientTlsContext = std::move(settings.clientTlsContext);
  initial.serverTlsContext = std::move(settings.serverTlsContext);
  settings = std::move(initial);
  setDefaultAIFlags(AI_ADDRCONFIG);
}

void SocketCore::setProtocolFamily(int family) noexcept
{
  socketSettings().protocolFamily = family;
}

void SocketCore::setIpDscp(int dscp) noexcept
{
  // The code point fills the upper six bits of the field: 46 is stored as 184.
  socketSettings().ipDscp = dscp << 2;
}

void SocketCore::setSocketRecvBufferSize(int size) noexcept
{
  socketSettings().recvBufferSize = size;
}

int SocketCore::getSocketRecvBufferSize() noexcept
{
  return socketSettings().recvBufferSize;
}

void SocketCore::bindAddress(const std::string& interface)
{
  useInterfaces({interface});
}

void SocketCore::bindAllAddress(std::string_view interfaces)
{
  const std::vector<std::string> names = util::split(interfaces, ',', {.strip = true});
  if (names.empty()) {
    throw DlAbortEx("List of interfaces is empty, one or more interfaces is required");
  }
  useInterfaces(names);
}

std::vector<SockAddr> SocketCore::getInterfaceAddress(const std::string& interface, int family,
                                                      int aiFlags)
{
  KV_LOG_DEBUG("Finding interface %s", interface.c_str());
  // An interface name wins; only text that matches none in this family is looked up as an address
  // or host name.
  if (auto addresses = net::getNamedInterfaceAddresses(interface, family); !addresses.empty()) {
    return addresses;
  }
  AddressLookup lookup = callGetaddrinfo(interface, 0, family, SOCK_STREAM, aiFlags);
  if (lookup.error != nullptr) {
    KV_LOG_INFO(_("Failed to find given interface %s, cause: %s"), interface.c_str(), lookup.error);
  }
  // A host name can resolve to other machines, whose addresses are dropped here. After a failed
  // lookup the list is already empty.
  std::erase_if(lookup.addresses, [](const SockAddr& address) { return !isOwnAddress(address); });
  return std::move(lookup.addresses);
}

void SocketCore::setClientTLSContext(std::shared_ptr<TLSContext> context) noexcept
{
  socketSettings().clientTlsContext = std::move(context);
}

void SocketCore::setServerTLSContext(std::shared_ptr<TLSContext> context) noexcept
{
  socketSettings().serverTlsContext = std::move(context);
}

} // namespace korvo
