#include "dht/DHTInstance.h"

#include "dht/announce/DHTPeerAnnounceStorage.h"
#include "dht/announce/DHTTokenTracker.h"
#include "dht/message/DHTMessageFactoryImpl.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/task/DHTTaskFactoryImpl.h"
#include "dht/task/DHTTaskQueueImpl.h"
#include "dht/transport/DHTConnection.h"
#include "dht/transport/DHTMessageDispatcherImpl.h"
#include "dht/transport/DHTMessageReceiver.h"
#include "dht/transport/DHTMessageTracker.h"

namespace korvo {

DHTInstance::DHTInstance(int family, std::shared_ptr<DHTNode> localNode,
                         std::unique_ptr<DHTConnection> connection,
                         std::chrono::seconds messageTimeout, const BtRegistry* btRegistry)
    : family_(family), localNode_(std::move(localNode)), btRegistry_(btRegistry),
      connection_(std::move(connection)),
      routingTable_(std::make_unique<DHTRoutingTable>(localNode_->getID())),
      tokenTracker_(std::make_unique<DHTTokenTracker>()),
      peers_(std::make_unique<DHTPeerAnnounceStorage>()),
      messageFactory_(std::make_unique<DHTMessageFactoryImpl>(*this)),
      tracker_(std::make_unique<DHTMessageTracker>(*routingTable_, *messageFactory_)),
      dispatcher_(std::make_unique<DHTMessageDispatcherImpl>(*tracker_, messageTimeout)),
      receiver_(std::make_unique<DHTMessageReceiver>(*this, *tracker_)),
      taskQueue_(std::make_unique<DHTTaskQueueImpl>()),
      taskFactory_(std::make_unique<DHTTaskFactoryImpl>(*this))
{}

DHTInstance::~DHTInstance() = default;

} // namespace korvo
