/*
 * Answers the calls that tell how downloads are doing: one GID, the active groups, or a page of
 * the waiting or stopped ones. A StatusReporter is made once per call with the keys asked for, and
 * its report() turns a RequestGroup or DownloadResult into a Dict. It builds that Dict in a member
 * which the gather and put helpers fill, so it makes one report at a time. The list calls encode
 * each status as soon as it is made, whereas tellStatus returns the Dict itself.
 */
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "rpc/call/RpcResponse.h"
#include "rpc/methods/methods.h"
#include "rpc/methods/structs.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo::rpc {

namespace {

const char* describeState(const RequestGroup& group)
{
  if (group.getState() == RequestGroup::STATE_ACTIVE) {
    return "active";
  }
  // The pause request counts only for a group that is not active: an active one that was asked to
  // pause is still "active".
  return group.isPauseRequested() ? "paused" : "waiting";
}

const char* describeOutcome(error_code::Value code)
{
  if (code == error_code::REMOVED) {
    return "removed";
  }
  // Any code other than REMOVED and FINISHED counts as "error".
  return code == error_code::FINISHED ? "complete" : "error";
}

int64_t countSeeders(const RequestGroup& group)
{
  const PeerStorage* peers = group.getPeerStorage();
  return peers == nullptr ? 0 : std::ranges::count_if(peers->getUsedPeers(), [](const auto& peer) {
    return peer->isActive() && peer->isSeeder();
  });
}

/// Makes the status structs of one call, with the keys that it asked for.
class StatusReporter {
public:
  /// No keys at all means every key.
  StatusReporter(const Call& call, const List* keys)
      : checks_(call.getEngine().getCheckIntegrityMan()), keys_(toStringList(keys))
  {
    // wants() finds a key by binary search, which needs this order.
    std::ranges::sort(keys_);
  }

  std::unique_ptr<Dict> report(const RequestGroup& group)
  {
    status_ = Dict::g();
    put("status", describeState(group));
    gatherProgressCommon(group);
    // The torrent attributes are dereferenced in there without a null check, so this test has to
    // come first.
    if (group.p2pInvolved()) {
      gatherProgressBitTorrent(group);
    }
    if (group.getState() == RequestGroup::STATE_ACTIVE) {
      gatherIntegrityCheck(group);
    }
    // Hands the Dict over and leaves status_ null: a put() is valid only after the next report()
    // has made a new one.
    return std::move(status_);
  }

  std::unique_ptr<Dict> report(const DownloadResult& result)
  {
    status_ = Dict::g();
    put("status", describeOutcome(result.result));
    put("errorCode", int64_t{result.result});
    put("errorMessage", result.resultMessage);
    putGid("gid", result.gid->getNumericId());
    putLinks(result.followedBy, result.following, result.belongsTo);
    put("totalLength", result.totalLength);
    put("completedLength", result.completedLength);
    put("uploadLength", result.uploadLength);
    // A stopped download has no live traffic; the fixed zeros give it the same keys as a running
    // one.
    put("downloadSpeed", "0");
    put("uploadSpeed", "0");
    put("connections", "0");
    putPieces(result.pieceLength, result.numPieces, asBytes(result.bitfield));
    put("dir", result.dir);
    if (wants("files")) {
      status_->put("files",
                   createFileEntries(result.fileEntries, result.getCompletedLengthOfFiles()));
    }
    // An empty slot means that there is no torrent data to report. The cast to a reference throws
    // std::bad_cast if the attribute is of another type.
    if (const auto& torrent = result.attrs[CTX_ATTR_BT]) {
      putTorrent(dynamic_cast<const TorrentAttribute&>(*torrent));
      put("numSeeders", "0");
    }
    return std::move(status_);
  }

private:
  void gatherProgressCommon(const RequestGroup& group)
  {
    const DownloadContext& context = *group.getDownloadContext();
    const TransferStat stat = group.calculateStat();
    putGid("gid", group.getGID());
    putLinks(group.getFollowedBy(), group.getFollowing(), group.getBelongsTo());
    put("totalLength", group.getTotalLength());
    put("completedLength", group.getCompletedLength());
    put("uploadLength", stat.allTimeUploadLength);
    put("downloadSpeed", stat.downloadSpeed);
    put("uploadSpeed", stat.uploadSpeed);
    put("connections", group.getNumConnection());
    // Without piece storage the bitfield is empty, and putPieces then leaves that key out.
    putPieces(context.getPieceLength(), context.getNumPieces(),
              group.getPieceStorage() ? group.getPieceStorage()->getBitfield() : ByteView());
    put("dir", group.getOption()->get(PREF_DIR));
    if (wants("files")) {
      status_->put("files",
                   createFileEntries(context.getFileEntries(), group.getCompletedLengthOfFiles()));
    }
  }

  void gatherProgressBitTorrent(const RequestGroup& group)
  {
    putTorrent(*bittorrent::getTorrentAttrs(*group.getDownloadContext()));
    put("seeder", toText(group.isSeeder()));
    // put() would check the key as well; asking first saves the walk over the peers.
    if (wants("numSeeders")) {
      put("numSeeders", countSeeders(group));
    }
  }

  /// These two are reported whatever the keys.
  void gatherIntegrityCheck(const RequestGroup& group)
  {
    // Entries are matched by the address of their group, so verifiedLength appears only on the
    // group whose check is picked.
    if (const auto* check = checks_.getPickedEntry();
        check != nullptr && &check->getRequestGroup() == &group) {
      status_->put("verifiedLength", util::itos(check->getCurrentLength()));
    }
    // Built at the first active group and reused for the rest of the call: with 50 active groups
    // the queue is walked once, not 50 times. The set holds raw pointers, so a reporter must not
    // outlive the groups or be kept for a later call.
    if (!awaitingCheck_) {
      awaitingCheck_.emplace();
      for (const auto& check : checks_.getQueuedEntries()) {
        awaitingCheck_->insert(&check->getRequestGroup());
      }
    }
    if (awaitingCheck_->contains(&group)) {
      status_->put("verifyIntegrityPending", "true");
    }
  }

  void putLinks(const std::vector<kv_gid_t>& followedBy, kv_gid_t following, kv_gid_t belongsTo)
  {
    if (!followedBy.empty() && wants("followedBy")) {
      auto gids = List::g();
      for (const kv_gid_t gid : followedBy) {
        gids->append(createGIDResponse(gid));
      }
      status_->put("followedBy", std::move(gids));
    }
    putGid("following", following);
    putGid("belongsTo", belongsTo);
  }

  void putPieces(int32_t pieceLength, size_t numPieces, ByteView bitfield)
  {
    put("pieceLength", pieceLength);
    put("numPieces", static_cast<int64_t>(numPieces));
    if (!bitfield.empty() && wants("bitfield")) {
      status_->put("bitfield", util::toHex(bitfield));
    }
  }

  void putTorrent(const TorrentAttribute& torrent)
  {
    put("infoHash", util::toHex(torrent.infoHash));
    if (wants("bittorrent")) {
      status_->put("bittorrent", gatherBitTorrentMetadata(torrent));
    }
  }

  void putGid(std::string_view key, kv_gid_t gid)
  {
    // A GID of 0 means that there is none to report, so a `following` of 0 leaves that key out.
    if (gid != 0 && wants(key)) {
      status_->put(key, createGIDResponse(gid));
    }
  }

  void put(std::string_view key, int64_t number) { put(key, util::itos(number)); }

  void put(std::string_view key, std::string_view text)
  {
    if (wants(key)) {
      status_->put(key, text);
    }
  }

  [[nodiscard]] bool wants(std::string_view key) const
  {
    return keys_.empty() || std::binary_search(keys_.begin(), keys_.end(), key);
  }

  const CheckIntegrityMan& checks_;
  std::vector<std::string> keys_;
  std::optional<std::unordered_set<const RequestGroup*>> awaitingCheck_;
  std::unique_ptr<Dict> status_;
};

/// A negative offset counts from the end, and the page then runs towards the front.
template <typename Items>
Result tellPage(const Call& call, const Items& items)
{
  const int64_t offset = call.required<Integer>(0).i();
  // The lower limit of 0 matters: a negative number would become a huge one in the unsigned
  // `count`.
  size_t count = call.requiredAtLeast(1, 0);
  StatusReporter reporter(call, call.optional<List>(2));

  // Signed, because `size + offset` falls below 0 when the offset reaches past the front.
  const int64_t size = std::ssize(items);
  const int64_t step = offset < 0 ? -1 : 1;
  auto page = List::g();
  // With 5 items, offset -1 and count 3 visit the indexes 4, 3 and 2; offset 3 and count 10 visit
  // 3 and 4 and stop at the end. Offset -6 starts at -1, so the page is empty.
  for (int64_t index = offset < 0 ? size + offset : offset; count > 0 && 0 <= index && index < size;
       index += step, --count) {
    const auto status = reporter.report(*items[static_cast<size_t>(index)]);
    page->append(encodeAhead(*status, call.isJsonRpc()));
  }
  return page;
}

} // namespace

Result tellStatus(Call& call)
{
  const auto& gidText = call.required<String>(0);
  StatusReporter reporter(call, call.optional<List>(1));
  const kv_gid_t gid = str2Gid(gidText);
  // A stored result is looked for only when no group has the GID; the argument's type picks the
  // matching report().
  if (const auto group = call.getQueue().findGroup(gid)) {
    return reporter.report(*group);
  }
  return reporter.report(*call.findResult(gid, "No such download for GID#%s"));
}

Result tellActive(Call& call)
{
  StatusReporter reporter(call, call.optional<List>(0));
  auto statuses = List::g();
  for (const auto& group : call.getQueue().getRequestGroups()) {
    statuses->append(encodeAhead(*reporter.report(*group), call.isJsonRpc()));
  }
  return statuses;
}

Result tellWaiting(Call& call)
{
  return tellPage(call, call.getQueue().getReservedGroups());
}

Result tellStopped(Call& call)
{
  // The items are download results here, so tellPage resolves to the other report() overload than
  // for tellWaiting.
  return tellPage(call, call.getQueue().getDownloadResults());
}

} // namespace korvo::rpc
