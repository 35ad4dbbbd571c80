/*
 * Turns the entries of a Metalink document into download groups. Both generate() overloads get the
 * entries from parseAndQuery(), pass them to createRequestGroup(), and let append() tag the new
 * groups with one shared record of their origin. In between, entries are picked by number, their
 * mirrors are weighted by the user's preferences, and they are grouped by torrent link. Each group
 * becomes one file download, preceded by an in-memory download of its torrent where there is one.
 * The entries are used up on the way: selection moves them, and a single file's signature moves
 * into its context.
 */
#include "metalink/Metalink2RequestGroup.h"

#include <algorithm>

#include "bittorrent/follow/BtDependency.h"
#include "core/containers/SegList.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/ChunkChecksum.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/uri/uri.h"
#include "engine/group/MetadataInfo.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/download_handlers.h"
#include "engine/input/download_helper.h"
#include "metalink/metalink_helper.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/model/Signature.h"
#include "storage/model/addFileLength.h"

namespace korvo {

namespace {

using Groups = std::vector<std::shared_ptr<RequestGroup>>;

// A lower number wins, so the bonus is negative. A matching mirror that states 5 goes to 5 -
// 999999 = -999994, and one at the default 999999 goes to 0, still ahead of an unmatched mirror at
// 1. With stated priorities from 1 to 999999, a mirror that matches both location and protocol
// gets the bonus twice and leads those that match only one.
void applyPreferences(std::span<MetalinkEntry> entries, const Option& option)
{
  // Enough to put a preferred mirror before all others.
  constexpr int32_t BONUS = -METALINK_LOWEST_PRIORITY;
  const auto locations =
      util::split(util::toLower(option.get(PREF_METALINK_LOCATION)), ',', {.strip = true});
  const std::string& protocol = option.get(PREF_METALINK_PREFERRED_PROTOCOL);
  for (MetalinkEntry& entry : entries) {
    // Done before file entries are built, so that createFileEntry() copies no URL of an
    // unsupported or undetermined type into a download.
    entry.dropUnsupportedResource();
    entry.setLocationPriority(locations, BONUS);
    if (protocol != V_NONE) {
      entry.setProtocolPriority(protocol, BONUS);
    }
    // createFileEntry() takes the original name from the first metaurl, so this order has to be
    // settled before it runs.
    entry.reorderMetaurlsByPriority();
  }
}

// Positions count from 1 in the list passed in. With three entries, a selection of 1, 3 and 5
// yields the first and third; 5 is past the end and stops the loop. A selection that hits nothing
// yields an empty list.
std::vector<MetalinkEntry> selectFiles(std::vector<MetalinkEntry> entries, const Option& option)
{
  auto positions = util::parseIntSegments(option.get(PREF_SELECT_FILE));
  // The loop below needs ascending positions without repeats: it stops at the first one past the
  // end, and it moves each entry out, so a second visit would find an emptied entry.
  positions.normalize();
  // No selection at all means every file, not none.
  if (!positions.hasNext()) {
    return entries;
  }
  std::vector<MetalinkEntry> selected;
  while (positions.hasNext() && positions.peek() <= std::ssize(entries)) {
    if (const int position = positions.next(); position >= 1) {
      selected.push_back(std::move(entries[static_cast<size_t>(position) - 1]));
    }
  }
  return selected;
}

/// The download, into memory, of the torrent at `metaurl`; null when it is no usable URI.
std::shared_ptr<RequestGroup> createTorrentDownload(const std::string& metaurl,
                                                    const Option& option)
{
  if (metaurl.empty()) {
    return nullptr;
  }
  Groups groups;
  createRequestGroupForUri(groups, option, {metaurl},
                           {.ignoreForceSequential = true, .ignoreLocalPath = true});
  // The helper reports a URI it can't use by adding no group, and the caller then goes on without
  // a torrent.
  if (groups.empty()) {
    return nullptr;
  }
  RequestGroup& group = *groups.front();
  group.setNumConcurrentCommand(1);
  // Clearing has to come before the memory handler is added, or it would remove that handler too.
  group.clearPreDownloadHandler();
  group.clearPostDownloadHandler();
  group.getDownloadContext()->setAcceptMetalink(false);
  group.addPreDownloadHandler(download_handlers::getMemoryPreDownloadHandler());
  group.markInMemoryDownload();
  return groups.front();
}

/// Puts the entry's mirrors in order on the way.
std::shared_ptr<FileEntry> createFileEntry(MetalinkEntry& entry, int64_t offset,
                                           const Option& option)
{
  // The URIs are copied in the order this leaves, so sorting after the loop would have no effect
  // on the download.
  entry.reorderResourcesByPriority();
  std::vector<std::string> uris;
  for (const MetalinkResource& resource : entry.resources) {
    // Only the log gets the masked form; the download needs the URL with its password.
    KV_LOG_DEBUG("priority=%d url=%s", resource.priority, uri::maskPassword(resource.url).c_str());
    uris.push_back(resource.url);
  }
  auto file = std::make_shared<FileEntry>(util::applyDir(option.get(PREF_DIR), entry.path),
                                          entry.length, offset);
  file->setUris(uris);
  file->setMaxConnectionPerServer(option.getAsInt(PREF_MAX_CONNECTION_PER_SERVER));
  file->setUniqueProtocol(option.getAsBool(PREF_METALINK_ENABLE_UNIQUE_PROTOCOL));
  file->setSuffixPath(entry.path);
  if (!entry.metaurls.empty()) {
    file->setOriginalName(entry.metaurls.front().name);
  }
  return file;
}

// Checksum, piece hashes and signature are handed over only here, for a download of one file. The
// signature is moved out, so the entry can't be described a second time.
void describeSingleFile(DownloadContext& context, MetalinkEntry& entry, const Option& option)
{
  KV_LOG_INFO(_("Metalink: Queueing %s for download."), entry.path.c_str());
  context.setFileEntries({createFileEntry(entry, 0, option)});
  if (entry.checksum) {
    context.setDigest(entry.checksum->getHashType(), entry.checksum->getDigest());
  }
  if (entry.chunkChecksum) {
    // Replaces the piece length that createFileDownload() took from the options. The hashes were
    // made over pieces of this length and would match no other.
    context.setPieceLength(entry.chunkChecksum->getPieceLength());
    context.setPieceHashType(entry.chunkChecksum->getHashType());
    context.setPieceHashes(entry.chunkChecksum->getPieceHashes());
  }
  context.setSignature(std::move(entry.signature));
}

// Lays the members end to end, in the order given. Lengths of 100, 50 and 70 give offsets 0, 100
// and 150. Every entry must have a metaurl, since the first one is read unchecked.
void describeTorrentMembers(DownloadContext& context, std::span<MetalinkEntry* const> entries,
                            const Option& option)
{
  FileEntries files;
  int64_t offset = 0;
  for (MetalinkEntry* entry : entries) {
    KV_LOG_INFO("Metalink: Queueing %s for download as a member.", entry->path.c_str());
    KV_LOG_DEBUG("originalName = %s", entry->metaurls.front().name.c_str());
    files.push_back(createFileEntry(*entry, offset, option));
    // Throws when the sum overflows, so no member gets a wrapped offset.
    offset = addFileLength(offset, entry->length);
  }
  context.setFileEntries(std::move(files));
}

std::shared_ptr<RequestGroup> createFileDownload(std::span<MetalinkEntry* const> entries,
                                                 const Option& templateOption)
{
  // The group gets its own copy, so what is removed at the end stays in the template for the next
  // group.
  const auto option = std::make_shared<Option>(templateOption);
  auto group = std::make_shared<RequestGroup>(GroupId::create(), option);
  auto context = std::make_shared<DownloadContext>();
  context->setPieceLength(option->getAsInt(PREF_PIECE_LENGTH));
  context->setAcceptMetalink(false);
  int connections = option->getAsInt(PREF_SPLIT);
  if (entries.size() == 1) {
    MetalinkEntry& entry = *entries.front();
    describeSingleFile(*context, entry, *option);
    // The document can lower the number of connections but not raise it: with a split of 5, a
    // stated 2 gives 2, while 16 or -1 (not given) leaves 5.
    if (entry.maxConnections >= 0) {
      connections = std::min(connections, entry.maxConnections);
    }
  } else {
    describeTorrentMembers(*context, entries, *option);
  }
  group->setNumConcurrentCommand(connections);
  group->setDownloadContext(std::move(context));
  if (option->getAsBool(PREF_ENABLE_RPC)) {
    group->setPauseRequested(option->getAsBool(PREF_PAUSE));
  }
  // Comes after the last read of the options above. The group shares this object, so it sees the
  // removal as well.
  removeOneshotOption(*option);
  return group;
}

// Needs the group's download context to be in place already, because the file entries are read
// from it below.
void dependOnTorrent(RequestGroup& group, const std::shared_ptr<RequestGroup>& torrent)
{
  group.dependsOn(std::make_shared<BtDependency>(group, torrent));
  torrent->setBelongsTo(group.getGID());

  // With mirrors to fall back on, a dead magnet link is not worth a long wait.
  constexpr int PATIENCE_SECONDS = 30;
  // One file without a mirror is enough to make this false, since that file can come only from the
  // torrent.
  const bool allMirrored =
      std::ranges::none_of(group.getDownloadContext()->getFileEntries(),
                           [](const auto& file) { return file->getRemainingUris().empty(); });
  Option& torrentOption = *torrent->getOption();
  const int timeout = torrentOption.getAsInt(PREF_BT_STOP_TIMEOUT);
  // Zero is treated as longer than any limit: 0 and 120 both become 30, while 10 stays as the user
  // set it.
  if (allMirrored && (timeout == 0 || timeout > PATIENCE_SECONDS)) {
    torrentOption.put(PREF_BT_STOP_TIMEOUT, std::to_string(PATIENCE_SECONDS));
  }
}

void append(Groups& groups, const Groups& created, const std::shared_ptr<MetadataInfo>& origin)
{
  for (const auto& group : created) {
    group->setMetadataInfo(origin);
    groups.push_back(group);
  }
}

} // namespace

void Metalink2RequestGroup::generate(Groups& groups, const std::string& metalinkFile,
                                     const Option& option, const std::string& baseUri)
{
  // Standard input has no file to point back to, so its record is made without an ID and path.
  append(groups, createRequestGroup(metalink::parseAndQuery(metalinkFile, option, baseUri), option),
         metalinkFile == "/dev/stdin"
             ? std::make_shared<MetadataInfo>()
             : std::make_shared<MetadataInfo>(GroupId::create(), metalinkFile));
}

void Metalink2RequestGroup::generate(Groups& groups, BinaryStream& stream, const Option& option,
                                     const std::string& baseUri)
{
  append(groups, createRequestGroup(metalink::parseAndQuery(stream, option, baseUri), option),
         std::make_shared<MetadataInfo>());
}

Groups Metalink2RequestGroup::createRequestGroup(std::vector<MetalinkEntry> entries,
                                                 const Option& option)
{
  if (entries.empty()) {
    KV_LOG_NOTICE(_("No file matched with your preference."));
    return {};
  }
  // From here on `entries` must keep its size and place, because the groups below hold pointers to
  // its elements.
  entries = selectFiles(std::move(entries), option);
  applyPreferences(entries, option);

  Groups groups;
  for (const auto& [metaurl, members] : metalink::groupEntryByMetaurlName(entries)) {
    KV_LOG_INFO("Processing metaurl group metaurl=%s", uri::maskPassword(metaurl).c_str());
    const auto torrent = createTorrentDownload(metaurl, option);
    const auto group = createFileDownload(members, option);
    if (torrent) {
      dependOnTorrent(*group, torrent);
      // The torrent goes in first, which gives the order the class promises.
      groups.push_back(torrent);
    }
    groups.push_back(group);
  }
  return groups;
}

} // namespace korvo
