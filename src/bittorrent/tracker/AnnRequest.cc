/*
 * Carries one tracker announce, either as a small HTTP download kept in memory or as a UDP request
 * that is passed on after name resolution. The owner issues it, waits until it has stopped, checks
 * for success and only then has the response processed. Both kinds hold a plain pointer or
 * reference to the waiting command, so their destructors cut that link before anything that
 * outlives them could use it.
 */
#include "bittorrent/tracker/AnnRequest.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/tracker/BtAnnounce.h"
#include "bittorrent/tracker/NameResolveCommand.h"
#include "bittorrent/tracker/UDPTrackerRequest.h"
#include "core/Exception.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

// Builds a download group for the announce URL that borrows the torrent's options but not its
// handlers. The number of trackers affects only the log message.
std::shared_ptr<RequestGroup> createTrackerGroup(const RequestGroup& torrent,
                                                 const std::string& url)
{
  const auto& tiers = bittorrent::getTorrentAttrs(*torrent.getDownloadContext())->announceList;
  if (tiers.size() > 1 || (!tiers.empty() && tiers.front().size() > 1)) {
    KV_LOG_DEBUG("This is multi-tracker announce.");
  } else {
    KV_LOG_DEBUG("This is single-tracker announce.");
  }

  // A copy, so that the settings below do not change the torrent's own options.
  const auto option = std::make_shared<Option>(*torrent.getOption());
  option->put(PREF_MAX_TRIES, "2");
  // The answer is in the response body, which a HEAD request would not bring.
  option->put(PREF_USE_HEAD, KV_V_FALSE);
  option->put(PREF_CONNECT_TIMEOUT, option->get(PREF_BT_TRACKER_CONNECT_TIMEOUT));
  option->put(PREF_REUSE_URI, KV_V_FALSE);
  option->put(PREF_SELECT_LEAST_USED_HOST, KV_V_FALSE);

  // The length is given as 0, because the size of the answer is not known beforehand.
  auto context = std::make_shared<DownloadContext>(option->getAsInt(PREF_PIECE_LENGTH), 0,
                                                   "[tracker.announce]");
  context->getFirstFileEntry()->setUris({url});
  context->setAcceptMetalink(false);

  auto group = std::make_shared<RequestGroup>(GroupId::create(), option);
  group->setDownloadContext(std::move(context));
  group->setNumConcurrentCommand(1);
  group->setTimeout(std::chrono::seconds(option->getAsInt(PREF_BT_TRACKER_TIMEOUT)));
  group->keepInMemory(std::make_shared<AnonDiskWriterFactory<ByteArrayDiskWriter>>());
  // The answer is meant for processResponse() alone, so no handler for ordinary downloads may act
  // on it.
  group->clearPreDownloadHandler();
  group->clearPostDownloadHandler();
  KV_LOG_INFO("Creating tracker request group GID#%s", GroupId::toHex(group->getGID()).c_str());
  return group;
}

} // namespace

HTTPAnnRequest::HTTPAnnRequest(DownloadEngine& engine, Command& waiter, const RequestGroup& torrent,
                               const std::string& url)
    : engine_(engine), group_(createTrackerGroup(torrent, url))
{
  group_->setIdleCallback([&engine, &waiter] { engine.wake(waiter); });
}

HTTPAnnRequest::~HTTPAnnRequest()
{
  // Must come before the group is handed on below: the callback refers to the waiter, which may be
  // gone while the group lives on.
  group_->setIdleCallback(nullptr);
  // When the engine is destroyed, the watcher may go before the commands that refer to the group.
  if (!stopped()) {
    engine_.getBtRegistry().keepTrackerGroup(std::move(group_));
  }
}

void HTTPAnnRequest::issue()
{
  // If creating the commands fails, none reach the engine. The error is logged, and the caller
  // sees a request that has stopped without success.
  try {
    CommandList commands;
    group_->createInitialCommand(commands, engine_);
    engine_.addCommand(std::move(commands));
    engine_.setNoWait(true);
    KV_LOG_DEBUG("added tracker request command");
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
}

void HTTPAnnRequest::stop()
{
  // This only requests the halt. The request has stopped once the group's commands are gone, so
  // the owner has to keep checking.
  group_->setForceHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
}

bool HTTPAnnRequest::stopped() const
{
  // Also true before issue() has created any command, so the answer means something only
  // afterwards.
  return group_->getNumCommand() == 0;
}

bool HTTPAnnRequest::success() const
{
  return group_->downloadFinished();
}

bool HTTPAnnRequest::processResponse(BtAnnounce& announce)
{
  // An answer that cannot be processed is logged, with the password in the URL masked, and
  // reported as false rather than thrown.
  try {
    announce.processAnnounceResponse(util::toString(FinishedContent(*group_).getDiskAdaptor()));
    return true;
  } catch (const RecoverableException& e) {
    const auto uris = group_->getDownloadContext()->getFirstFileEntry()->getUris();
    KV_LOG_ERROR_EX(e, _("GID#%s - Tracker request %s failed"),
                    GroupId::toHex(group_->getGID()).c_str(),
                    uris.empty() ? "" : uri::maskPassword(uris.front()).c_str());
    return false;
  }
}

UDPAnnRequest::UDPAnnRequest(DownloadEngine& engine, Command& waiter,
                             std::shared_ptr<UDPTrackerClient> client,
                             std::shared_ptr<UDPTrackerRequest> request)
    : engine_(engine), client_(std::move(client)), request_(std::move(request))
{
  if (request_) {
    // Tells whoever completes the request which command is waiting for it. stop() takes this
    // pointer back.
    request_->userData = &waiter;
  }
}

UDPAnnRequest::~UDPAnnRequest()
{
  stop();
}

void UDPAnnRequest::issue()
{
  if (request_) {
    engine_.addCommand(
        std::make_unique<NameResolveCommand>(engine_.newCUID(), engine_, client_, request_));
    engine_.setNoWait(true);
  }
}

void UDPAnnRequest::stop()
{
  // The client may hold the request for longer than the waiter lives.
  if (request_) {
    // The pointer is cleared first, while the request is still reachable from here; afterwards
    // other holders can keep the request without reaching the waiter.
    request_->userData = nullptr;
    request_.reset();
  }
}

bool UDPAnnRequest::stopped() const
{
  // Dropping the request makes this true at once, so unlike the HTTP kind, an abort needs no
  // further turn.
  return !request_ || request_->state == UDPT_STATE_COMPLETE;
}

bool UDPAnnRequest::success() const
{
  // Completion alone is not enough, as a request can also complete with an error. After stop()
  // this is false.
  return request_ && request_->state == UDPT_STATE_COMPLETE && request_->error == UDPT_ERROR_NONE;
}

bool UDPAnnRequest::processResponse(BtAnnounce& announce)
{
  // Needs a request, so call it only after success(), which rules out null.
  announce.processUDPTrackerResponse(*request_);
  return true;
}

} // namespace korvo
