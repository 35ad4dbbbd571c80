/*
 * Keeps the state of the UDP tracker protocol but leaves the socket to its caller, who sends what
 * createRequest() returns, reports the outcome with requestSent() or requestFail(), and passes in
 * replies and the time. Requests move between three queues: pending, in flight, and waiting for a
 * connection. An announce needs a connection id, so a connect request is put in front of it when
 * its tracker has none, and further announces to that tracker wait for the same connect.
 * createRequest() leaves the request at the front of the pending queue, so its outcome must be
 * reported before replies or timeouts put others there.
 */
#include "bittorrent/tracker/UDPTrackerClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "bittorrent/bittorrent_helper.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/coding.h"

namespace korvo {

namespace {

using bittorrent::getIntParam;

/// Stands in for the connection id in a connect request.
constexpr uint64_t PROTOCOL_ID = 0x41727101980;

constexpr std::chrono::seconds CONNECTION_LIFETIME{60};
// Both times count from the latest sending, so a request without an answer is given up 5 + 10 = 15
// seconds after it was first sent, at the earliest.
constexpr std::chrono::seconds RESEND_AFTER{5};
constexpr std::chrono::seconds GIVE_UP_AFTER{10};

// Every reply begins | action (4) | transaction id (4) |
constexpr size_t REPLY_HEAD_LENGTH = 8;
// ... | connection id (8) |
constexpr size_t CONNECT_REPLY_LENGTH = 16;
// ... | interval (4) | leechers (4) | seeders (4) | and then the peers
constexpr size_t ANNOUNCE_REPLY_HEAD_LENGTH = 20;

const char* getUDPTrackerActionStr(uint32_t action)
{
  switch (action) {
  case UDPT_ACTION_CONNECT:
    return "CONNECT";
  case UDPT_ACTION_ANNOUNCE:
    return "ANNOUNCE";
  case UDPT_ACTION_ERROR:
    return "ERROR";
  default:
    return "(unknown)";
  }
}

const char* getUDPTrackerEventStr(UDPTrackerEvent event)
{
  switch (event) {
  case UDPT_EVENT_NONE:
    return "NONE";
  case UDPT_EVENT_COMPLETED:
    return "COMPLETED";
  case UDPT_EVENT_STARTED:
    return "STARTED";
  case UDPT_EVENT_STOPPED:
    return "STOPPED";
  }
  return "(unknown)";
}

void logRequest(const char* whatHappened, const UDPTrackerRequest& request)
{
  if (request.action == UDPT_ACTION_CONNECT) {
    KV_LOG_INFO("UDPT %s CONNECT to %s:%u transaction_id=%08x", whatHappened,
                request.remoteAddr.c_str(), request.remotePort, request.transactionId);
    return;
  }
  KV_LOG_INFO("UDPT %s ANNOUNCE to %s:%u transaction_id=%08x, connection_id=%016lx, event=%s, "
              "infohash=%s",
              whatHappened, request.remoteAddr.c_str(), request.remotePort, request.transactionId,
              request.connectionId, getUDPTrackerEventStr(request.event),
              util::toHex(request.infohash).c_str());
}

std::pair<std::string, uint16_t> trackerOf(const UDPTrackerRequest& request)
{
  return {request.remoteAddr, request.remotePort};
}

bool isLongEnough(ByteView reply, size_t minimum, const std::pair<std::string, uint16_t>& tracker)
{
  // The log line reads the action from the first four bytes, so the caller must have checked that
  // they are there, as receiveReply() does.
  if (reply.size() < minimum) {
    KV_LOG_INFO("UDPT received %s reply from %s:%u length too short min:%lu, actual:%lu",
                getUDPTrackerActionStr(getIntParam(reply, 0)), tracker.first.c_str(),
                tracker.second, minimum, reply.size());
  }
  return reply.size() >= minimum;
}

uint32_t generateTransactionId()
{
  return static_cast<uint32_t>(SimpleRandomizer::getInstance()());
}

UDPTrackerClient::Datagram beginDatagram(uint64_t connectionId, const UDPTrackerRequest& request)
{
  // The head takes 16 bytes: 8 for the connection id, 4 for the action and 4 for the transaction
  // id.
  std::string data;
  appendBigEndian(data, connectionId);
  appendBigEndian<uint32_t>(data, request.action);
  appendBigEndian(data, request.transactionId);
  return {std::move(data), request.remoteAddr, request.remotePort};
}

UDPTrackerClient::Datagram createUDPTrackerConnect(const UDPTrackerRequest& request)
{
  return beginDatagram(PROTOCOL_ID, request);
}

UDPTrackerClient::Datagram createUDPTrackerAnnounce(const UDPTrackerRequest& request)
{
  constexpr uint16_t NO_EXTENSIONS = 0;
  auto datagram = beginDatagram(request.connectionId, request);
  std::string& data = datagram.data;
  // These two are appended as they are, without a length, so each must have its 20 bytes or the
  // fields after them would shift. The whole datagram is then 100 bytes long. The order of the
  // three byte counts is the protocol's and differs from that in the HTTP URL.
  data.append(request.infohash).append(request.peerId);
  appendBigEndian(data, static_cast<uint64_t>(request.downloaded));
  appendBigEndian(data, static_cast<uint64_t>(request.left));
  appendBigEndian(data, static_cast<uint64_t>(request.uploaded));
  appendBigEndian<uint32_t>(data, request.event);
  appendBigEndian(data, request.ip);
  appendBigEndian(data, request.key);
  appendBigEndian(data, static_cast<uint32_t>(request.numWant));
  appendBigEndian(data, request.port);
  appendBigEndian(data, NO_EXTENSIONS);
  return datagram;
}

UDPTrackerReply parseAnnounceReply(ByteView data)
{
  UDPTrackerReply reply;
  reply.interval = static_cast<int32_t>(getIntParam(data, 8));
  reply.leechers = static_cast<int32_t>(getIntParam(data, 12));
  reply.seeders = static_cast<int32_t>(getIntParam(data, 16));
  // The caller has checked that the head is complete. Each peer takes 6 bytes, and an incomplete
  // one at the end is ignored: a reply of 33 bytes has 13 after the head, which gives two peers
  // and one leftover byte.
  for (auto peers = data.subspan(ANNOUNCE_REPLY_HEAD_LENGTH); peers.size() >= COMPACT_LEN_IPV4;
       peers = peers.subspan(COMPACT_LEN_IPV4)) {
    reply.peers.push_back(bittorrent::unpackcompact(peers, AF_INET));
  }
  return reply;
}

/// Takes the requests that `matches` out of `queue`. Both keep their order.
template <typename Queue, typename Predicate>
Queue takeIf(Queue& queue, Predicate matches)
{
  // The predicate is negated so that what stays ends up in front. Taking the A's out of A1, B1, A2
  // leaves B1 and returns A1, A2.
  const auto rest = std::stable_partition(queue.begin(), queue.end(),
                                          [&](const auto& request) { return !matches(*request); });
  Queue taken(std::make_move_iterator(rest), std::make_move_iterator(queue.end()));
  queue.erase(rest, queue.end());
  return taken;
}

} // namespace

UDPTrackerClient::~UDPTrackerClient()
{
  failAll();
}

void UDPTrackerClient::addRequest(std::shared_ptr<UDPTrackerRequest> request)
{
  request->state = UDPT_STATE_PENDING;
  request->error = UDPT_ERROR_NONE;
  pendingRequests_.push_back(std::move(request));
}

std::optional<UDPTrackerClient::Datagram> UDPTrackerClient::createRequest(const Timer& now)
{
  // An announce to a new tracker takes several rounds. The first pass puts a connect in front of
  // it, and the second returns that connect. After it has been sent, the next call finds the
  // connection unfinished and sets the announce aside. The reply brings it back to the front, and
  // it is then sent with the connection id.
  while (!pendingRequests_.empty()) {
    UDPTrackerRequest& request = *pendingRequests_.front();
    if (request.action == UDPT_ACTION_CONNECT) {
      return createUDPTrackerConnect(request);
    }
    const UDPTrackerConnection* connection = getConnectionId(trackerOf(request), now);
    if (connection == nullptr) {
      auto connect = std::make_shared<UDPTrackerRequest>();
      connect->remoteAddr = request.remoteAddr;
      connect->remotePort = request.remotePort;
      connect->transactionId = generateTransactionId();
      pendingRequests_.push_front(std::move(connect));
    } else if (connection->state == UDPT_CONNECTION_CONNECTED) {
      request.connectionId = connection->connectionId;
      // A resent announce gets a new id here, so a late reply to its first sending no longer
      // matches. A connect keeps the id that it was created with.
      request.transactionId = generateTransactionId();
      return createUDPTrackerAnnounce(request);
    } else {
      connectWaitingRequests_.push_back(std::move(pendingRequests_.front()));
      pendingRequests_.pop_front();
    }
  }
  return std::nullopt;
}

UDPTrackerClient::RequestPtr UDPTrackerClient::takePendingRequest()
{
  // The front request is the one whose datagram createRequest() returned last.
  if (pendingRequests_.empty()) {
    KV_LOG_WARN("pendingRequests_ is empty");
    return nullptr;
  }
  RequestPtr request = std::move(pendingRequests_.front());
  pendingRequests_.pop_front();
  return request;
}

void UDPTrackerClient::requestSent(const Timer& now)
{
  if (RequestPtr request = takePendingRequest()) {
    logRequest("sent", *request);
    request->dispatched = now;
    if (request->action == UDPT_ACTION_CONNECT) {
      // The entry has no connection id yet. It makes later announces to this tracker wait instead
      // of each sending a connect of its own.
      connections_.insert_or_assign(trackerOf(*request), UDPTrackerConnection());
    }
    inflightRequests_.push_back(std::move(request));
  }
}

void UDPTrackerClient::requestFail(UDPTrackerError error)
{
  if (const RequestPtr request = takePendingRequest()) {
    logRequest("fail", *request);
    fail(*request, error);
  }
}

std::shared_ptr<UDPTrackerRequest> UDPTrackerClient::receiveReply(ByteView data,
                                                                  const std::string& remoteAddr,
                                                                  uint16_t remotePort,
                                                                  const Timer& now)
{
  // The action, on which the reply is dispatched, takes four bytes. The handlers check the longer
  // lengths that they need.
  if (data.size() < sizeof(uint32_t)) {
    return nullptr;
  }
  const Tracker tracker(remoteAddr, remotePort);
  switch (getIntParam(data, 0)) {
  case UDPT_ACTION_CONNECT:
    return receiveConnect(data, tracker, now);
  case UDPT_ACTION_ANNOUNCE:
    return receiveAnnounce(data, tracker);
  case UDPT_ACTION_ERROR:
    return receiveError(data, tracker);
  case UDPT_ACTION_SCRAPE:
    KV_LOG_INFO("unexpected scrape action reply from %s:%u", remoteAddr.c_str(), remotePort);
    return nullptr;
  default:
    KV_LOG_INFO("unknown action reply from %s:%u", remoteAddr.c_str(), remotePort);
    return nullptr;
  }
}

UDPTrackerClient::RequestPtr UDPTrackerClient::receiveConnect(ByteView data, const Tracker& tracker,
                                                              const Timer& now)
{
  // The length is checked before the request is taken, so a malformed reply leaves it in flight,
  // to be resent or to time out. Unlike the other replies, this one may not be longer than
  // expected either.
  if (data.size() != CONNECT_REPLY_LENGTH) {
    KV_LOG_INFO("UDPT received %s reply from %s:%u invalid length expected:%lu, actual:%lu",
                getUDPTrackerActionStr(UDPT_ACTION_CONNECT), tracker.first.c_str(), tracker.second,
                CONNECT_REPLY_LENGTH, data.size());
    return nullptr;
  }
  RequestPtr request = takeInflightRequest(data, tracker);
  if (!request) {
    return nullptr;
  }
  const uint64_t connectionId = bittorrent::getLLIntParam(data, REPLY_HEAD_LENGTH);
  KV_LOG_INFO("UDPT received CONNECT reply from %s:%u transaction_id=%08x,connection_id=%016lx",
              tracker.first.c_str(), tracker.second, request->transactionId, connectionId);
  connections_.insert_or_assign(tracker,
                                UDPTrackerConnection{UDPT_CONNECTION_CONNECTED, connectionId, now});
  // The announces that waited for this tracker go ahead of the rest in their old order. With A1,
  // B1, A2 waiting and C pending, a connection to A gives A1, A2, C pending and leaves B1 waiting.
  const auto waiting = takeIf(connectWaitingRequests_,
                              [&](const auto& announce) { return trackerOf(announce) == tracker; });
  pendingRequests_.insert(pendingRequests_.begin(), waiting.begin(), waiting.end());
  return request;
}

UDPTrackerClient::RequestPtr UDPTrackerClient::receiveAnnounce(ByteView data,
                                                               const Tracker& tracker)
{
  if (!isLongEnough(data, ANNOUNCE_REPLY_HEAD_LENGTH, tracker)) {
    return nullptr;
  }
  RequestPtr request = takeInflightRequest(data, tracker);
  if (!request) {
    return nullptr;
  }
  request->complete(UDPT_ERROR_NONE);
  const UDPTrackerReply& reply = request->reply.emplace(parseAnnounceReply(data));
  KV_LOG_INFO("UDPT received ANNOUNCE reply from %s:%u transaction_id=%08x,connection_id=%016lx, "
              "event=%s, infohash=%s, interval=%d, leechers=%d, seeders=%d, num_peers=%d",
              tracker.first.c_str(), tracker.second, request->transactionId, request->connectionId,
              getUDPTrackerEventStr(request->event), util::toHex(request->infohash).c_str(),
              reply.interval, reply.leechers, reply.seeders, static_cast<int>(reply.peers.size()));
  return request;
}

UDPTrackerClient::RequestPtr UDPTrackerClient::receiveError(ByteView data, const Tracker& tracker)
{
  if (!isLongEnough(data, REPLY_HEAD_LENGTH, tracker)) {
    return nullptr;
  }
  RequestPtr request = takeInflightRequest(data, tracker);
  if (!request) {
    return nullptr;
  }
  KV_LOG_INFO("UDPT received ERROR reply from %s:%u transaction_id=%08x,connection_id=%016lx, "
              "action=%d, error_string=%s",
              tracker.first.c_str(), tracker.second, request->transactionId, request->connectionId,
              static_cast<int>(UDPT_ACTION_ERROR),
              util::encodeNonUtf8(asChars(data.subspan(REPLY_HEAD_LENGTH))).c_str());
  // If the refused request is a connect, this also fails the announces that depend on it.
  fail(*request, UDPT_ERROR_TRACKER);
  return request;
}

UDPTrackerClient::RequestPtr UDPTrackerClient::takeInflightRequest(ByteView data,
                                                                   const Tracker& tracker)
{
  // The callers have made sure of at least 8 bytes, which these two reads need. The transaction id
  // alone does not decide: the reply must also come from the address and port that the request was
  // sent to.
  const uint32_t action = getIntParam(data, 0);
  const uint32_t transactionId = getIntParam(data, 4);
  // A reply of the wrong kind must not use the request up: nothing would ever complete it.
  const auto found = std::ranges::find_if(inflightRequests_, [&](const RequestPtr& request) {
    return request->transactionId == transactionId && trackerOf(*request) == tracker &&
           (action == request->action || action == UDPT_ACTION_ERROR);
  });
  if (found == inflightRequests_.end()) {
    KV_LOG_INFO("UDPT received %s reply from %s:%u invalid transaction_id=%08x",
                getUDPTrackerActionStr(action), tracker.first.c_str(), tracker.second,
                transactionId);
    return nullptr;
  }
  RequestPtr request = std::move(*found);
  inflightRequests_.erase(found);
  return request;
}

void UDPTrackerClient::handleTimeout(const Timer& now)
{
  const auto isOverdue = [&](const UDPTrackerRequest& request) {
    // A request that has been resent once gets the longer time before it is given up.
    return request.dispatched.difference(now) >=
           (request.failCount == 0 ? RESEND_AFTER : GIVE_UP_AFTER);
  };
  // This runs in every turn, so the usual case must not allocate.
  if (std::ranges::none_of(inflightRequests_, [&](const auto& r) { return isOverdue(*r); })) {
    return;
  }
  // The resends are collected and then inserted together, which keeps their order; pushing each to
  // the front would reverse it. They go ahead of requests that have not been sent yet.
  std::deque<RequestPtr> resends;
  for (const auto& request : takeIf(inflightRequests_, isOverdue)) {
    if (++request->failCount == 1) {
      logRequest("resend", *request);
      resends.push_back(request);
    } else {
      logRequest("timeout", *request);
      fail(*request, UDPT_ERROR_TIMEOUT);
    }
  }
  pendingRequests_.insert(pendingRequests_.begin(), resends.begin(), resends.end());
}

void UDPTrackerClient::failAll() noexcept
{
  // The requests are shared with those who issued them, who learn from the completion that no
  // answer will come. They are not removed from the queues.
  for (const auto* queue : {&inflightRequests_, &pendingRequests_, &connectWaitingRequests_}) {
    for (const auto& request : *queue) {
      request->complete(UDPT_ERROR_SHUTDOWN);
    }
  }
}

const UDPTrackerClient::UDPTrackerConnection*
UDPTrackerClient::getConnectionId(const Tracker& tracker, const Timer& now)
{
  const auto found = connections_.find(tracker);
  if (found == connections_.end()) {
    return nullptr;
  }
  const UDPTrackerConnection& connection = found->second;
  // Only a finished connection expires. An unfinished one stays until its connect is answered or
  // fails, because announces are waiting for it. At exactly 60 seconds the id is still used; after
  // that the entry goes, and createRequest() starts a new connect.
  if (connection.state == UDPT_CONNECTION_CONNECTED &&
      connection.lastUpdated.difference(now) > CONNECTION_LIFETIME) {
    connections_.erase(found);
    return nullptr;
  }
  return &connection;
}

void UDPTrackerClient::fail(UDPTrackerRequest& request, UDPTrackerError error)
{
  request.complete(error);
  if (request.action == UDPT_ACTION_CONNECT) {
    failConnect(trackerOf(request), error);
  }
}

void UDPTrackerClient::failConnect(const Tracker& tracker, UDPTrackerError error)
{
  // Without the entry, a later announce to this tracker starts with a new connect instead of
  // waiting for one that has ended.
  connections_.erase(tracker);
  const auto waitsForIt = [&](const UDPTrackerRequest& request) {
    return request.action == UDPT_ACTION_ANNOUNCE && trackerOf(request) == tracker;
  };
  // Both queues have to be searched: the announce that caused the connect stays behind it in the
  // pending queue until createRequest() next runs and moves it to the waiting ones.
  for (auto* queue : {&connectWaitingRequests_, &pendingRequests_}) {
    for (const auto& announce : takeIf(*queue, waitsForIt)) {
      KV_LOG_INFO("Force fail infohash=%s", util::toHex(announce->infohash).c_str());
      announce->complete(error);
    }
  }
}

} // namespace korvo
