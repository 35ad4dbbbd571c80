/*
 * Answers the calls for one download's URIs, files, peers, servers or options, and those for the
 * global options and statistics. A handler for one download takes the GID from the Call, looks it
 * up and builds the List or Dict that it returns. getFiles and getOption turn to the stored
 * DownloadResult when no group has the GID, while the other lookups need a group. Nothing is kept
 * between calls.
 */
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/OptionParser.h"
#include "rpc/methods/methods.h"
#include "rpc/methods/structs.h"
#include "storage/model/DownloadContext.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/Request.h"

namespace korvo::rpc {

namespace {

std::unique_ptr<Dict> createPeerEntry(Peer& peer)
{
  auto entry = Dict::g();
  entry->put("peerId", util::torrentPercentEncode(peer.getPeerId()));
  entry->put("ip", peer.getIPAddress());
  // An incoming peer is reported with port 0, since the port it connected from need not be one it
  // listens on.
  entry->put("port", util::itos(peer.isIncomingPeer() ? 0 : peer.getPort()));
  entry->put("bitfield", util::toHex(peer.getBitfield()));
  entry->put("amChoking", toText(peer.amChoking()));
  entry->put("peerChoking", toText(peer.peerChoking()));
  entry->put("downloadSpeed", util::itos(peer.calculateDownloadSpeed()));
  entry->put("uploadSpeed", util::itos(peer.calculateUploadSpeed()));
  entry->put("seeder", toText(peer.isSeeder()));
  return entry;
}

std::unique_ptr<List> createServerEntries(const FileEntry& file)
{
  auto servers = List::g();
  for (const auto& request : file.getInFlightRequests()) {
    // A request without a PeerStat has no speed to report and is left out.
    if (const auto& stat = request->getPeerStat()) {
      auto server = Dict::g();
      server->put("uri", request->getUri());
      server->put("currentUri", request->getCurrentUri());
      server->put("downloadSpeed", util::itos(stat->calculateDownloadSpeed()));
      servers->append(std::move(server));
    }
  }
  return servers;
}

// Walks the handlers that the parser knows, not the option set, because the filter judges
// handlers. An undefined preference is left out rather than sent as empty text. `isShown` is a
// plain function pointer, so a lambda passed here must not capture.
Result createOptionStruct(const Option& option, bool (*isShown)(const OptionHandler&))
{
  auto values = Dict::g();
  for (const OptionHandler* handler : OptionParser::getInstance()->findAll()) {
    if (isShown(*handler) && option.defined(handler->getPref())) {
      values->put(handler->getName(), option.get(handler->getPref()));
    }
  }
  return values;
}

} // namespace

Result getUris(Call& call)
{
  const auto group = call.findGroup(call.gid(), "No URI data is available for GID#%s");
  const FileEntries& files = group->getDownloadContext()->getFileEntries();
  // Only the first file's URIs are reported; a download without files gives an empty list, not an
  // error.
  return files.empty() ? List::g() : createUriEntries(*files.front());
}

Result getFiles(Call& call)
{
  const kv_gid_t gid = call.gid();
  if (const auto group = call.getQueue().findGroup(gid)) {
    // The lengths must come from the same object as the files, since createFileEntries matches the
    // two by index.
    return createFileEntries(group->getDownloadContext()->getFileEntries(),
                             group->getCompletedLengthOfFiles());
  }
  const auto result = call.findResult(gid, "No file data is available for GID#%s");
  return createFileEntries(result->fileEntries, result->getCompletedLengthOfFiles());
}

Result getPeers(Call& call)
{
  const auto group = call.findGroup(call.gid(), "No peer data is available for GID#%s");
  auto entries = List::g();
  if (const PeerStorage* peers = group->getPeerStorage()) {
    for (const auto& peer : peers->getUsedPeers()) {
      if (peer->isActive()) {
        entries->append(createPeerEntry(*peer));
      }
    }
  }
  return entries;
}

Result getServers(Call& call)
{
  const kv_gid_t gid = call.gid();
  // Looks only among the request groups, the list that tellActive reports, and not among the
  // reserved ones.
  const auto group = call.getQueue().getRequestGroups().get(gid);
  if (!group) {
    // failForGid must not return, as the code below dereferences `group`.
    failForGid("No active download for GID#%s", gid);
  }
  auto entries = List::g();
  for (const auto& file : group->getDownloadContext()->getFileEntries()) {
    auto entry = Dict::g();
    // Counts from 1: the list is still empty at the first file, which gets 0 + 1 = 1. A file
    // without servers keeps its entry.
    entry->put("index", util::uitos(entries->size() + 1));
    entry->put("servers", createServerEntries(*file));
    entries->append(std::move(entry));
  }
  return entries;
}

Result getOption(Call& call)
{
  const kv_gid_t gid = call.gid();
  const auto group = call.getQueue().findGroup(gid);
  const auto option =
      group ? group->getOption() : call.findResult(gid, "Cannot get option for GID#%s")->option;
  return createOptionStruct(
      *option, [](const OptionHandler& handler) { return handler.getInitialOption(); });
}

Result getGlobalOption(Call& call)
{
  // This filter excludes by name: a new option that holds a credential is shown to callers unless
  // it is added here.
  return createOptionStruct(call.getEngine().getOption(), [](const OptionHandler& handler) {
    return handler.getPref() != PREF_RPC_SECRET && handler.getPref() != PREF_RPC_PASSWD;
  });
}

Result getGlobalStat(Call& call)
{
  RequestGroupMan& queue = call.getQueue();
  const TransferStat stat = queue.calculateStat();
  auto entry = Dict::g();
  entry->put("downloadSpeed", util::itos(stat.downloadSpeed));
  entry->put("uploadSpeed", util::itos(stat.uploadSpeed));
  entry->put("numActive", util::uitos(queue.getRequestGroups().size()));
  entry->put("numWaiting", util::uitos(queue.getReservedGroups().size()));
  // This is the number of results held now, while numStoppedTotal comes from a counter of its own,
  // so the two can differ.
  entry->put("numStopped", util::uitos(queue.getDownloadResults().size()));
  entry->put("numStoppedTotal", util::uitos(queue.getNumStoppedTotal()));
  return entry;
}

} // namespace korvo::rpc
