#include "dht/DHTRegistry.h"

#include <sys/socket.h>

#include "core/Immortal.h"
#include "dht/DHTInstance.h"

namespace korvo {

namespace {

std::weak_ptr<DHTInstance>& recordOf(int family)
{
  static Immortal<std::weak_ptr<DHTInstance>> data;
  static Immortal<std::weak_ptr<DHTInstance>> data6;
  return family == AF_INET6 ? *data6 : *data;
}

} // namespace

std::shared_ptr<DHTInstance> DHTRegistry::get(int family)
{
  return recordOf(family).lock();
}

void DHTRegistry::setData(const std::shared_ptr<DHTInstance>& dht)
{
  recordOf(dht->getFamily()) = dht;
}

void DHTRegistry::clearData(int family)
{
  recordOf(family).reset();
}

} // namespace korvo
