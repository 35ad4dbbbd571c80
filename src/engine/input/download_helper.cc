/*
 * Makes download groups from URIs, magnet links, torrents, Metalink documents and input files. The
 * public functions sort the arguments and append to the result list, while the helpers build
 * single groups. A group made here starts in beginGroup(), which settles its GID and copies the
 * options, is given a context, and ends in completeGroup(), which applies "pause" and strips the
 * options that hold for one download. Input files are read entry by entry, each entry's options
 * being laid over the session's before its URIs take the same path as any others.
 */
#include "engine/input/download_helper.h"

#include <algorithm>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "bittorrent/metainfo/metainfo.h"
#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/crypto/random.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "core/uri/paramed_string.h"
#include "core/uri/uri.h"
#include "core/value/ValueBase.h"
#include "engine/group/MetadataInfo.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/download_handlers.h"
#include "engine/group/group_options.h"
#include "engine/input/ProtocolDetector.h"
#include "engine/input/UriListParser.h"
#include "metalink/Metalink2RequestGroup.h"
#include "options/Option.h"
#include "options/OptionParser.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

using Groups = std::vector<std::shared_ptr<RequestGroup>>;
using Uris = std::vector<std::string>;

/// BEP 9
constexpr int32_t METADATA_PIECE_LENGTH = 16_KiB;

std::shared_ptr<GroupId> getGID(const Option& option)
{
  if (!option.defined(PREF_GID)) {
    return GroupId::create();
  }
  const std::string& text = option.get(PREF_GID);
  const auto number = GroupId::toNumericId(text);
  if (!number) {
    // A malformed GID is an error and is not replaced by a new one, since the caller would then
    // look for the download under a GID it does not have.
    throw DlAbortEx(fmt("%s is invalid for GID.", text.c_str()));
  }
  auto gid = GroupId::import(*number);
  if (!gid) {
    throw DlAbortEx(fmt("GID %s is not unique.", text.c_str()));
  }
  return gid;
}

std::shared_ptr<RequestGroup> beginGroup(const Option& option)
{
  // The GID is read here because completeGroup() later removes it from the options.
  return std::make_shared<RequestGroup>(getGID(option), std::make_shared<Option>(option));
}

void completeGroup(RequestGroup& group, std::shared_ptr<DownloadContext> context)
{
  group.setDownloadContext(std::move(context));
  Option& option = *group.getOption();
  // Only a remote client could ever resume the download.
  if (option.getAsBool(PREF_ENABLE_RPC)) {
    group.setPauseRequested(option.getAsBool(PREF_PAUSE));
  }
  // This has to come last, as "pause" is read just above.
  removeOneshotOption(option);
}

Uris expandPatterns(const Uris& uris, const Option& option)
{
  // With the option off, brackets and braces in a URI stay as they are. Otherwise one pattern can
  // give many URIs, which take its place in the list.
  if (!option.getAsBool(PREF_PARAMETERIZED_URI)) {
    return uris;
  }
  Uris expanded;
  for (const std::string& pattern : uris) {
    std::ranges::move(paramed_string::expand(pattern), std::back_inserter(expanded));
  }
  return expanded;
}

/// Each connection uses up one URI, so mirrors are listed again, in turn, until there is one for
/// every connection or each has as many as its server may get.
Uris repeatMirrors(Uris mirrors, const Option& option)
{
  const size_t count = mirrors.size();
  // With mirrors a and b, a split of 5 and 2 connections per server, wanted is min(5, 2 * 2) = 4
  // and the list becomes a, b, a, b. With a split of 3 it is a, b, a. An empty list stays empty,
  // and a list longer than the split is not shortened.
  const size_t wanted =
      std::min(saturatingCast<size_t>(option.getAsInt(PREF_SPLIT)),
               count * saturatingCast<size_t>(option.getAsInt(PREF_MAX_CONNECTION_PER_SERVER)));
  for (size_t i = count; i < wanted; ++i) {
    // Reading count places back also works on entries added by this loop, so the original order
    // repeats.
    mirrors.push_back(mirrors[i - count]);
  }
  return mirrors;
}

std::shared_ptr<RequestGroup> createRequestGroup(const Option& option, Uris mirrors,
                                                 bool useOutOption)
{
  auto group = beginGroup(option);
  // Without "out", the server's response names the file.
  std::string path = useOutOption && !option.blank(PREF_OUT)
                         ? util::applyDir(option.get(PREF_DIR), option.get(PREF_OUT))
                         : std::string();
  auto context =
      std::make_shared<DownloadContext>(option.getAsInt(PREF_PIECE_LENGTH), 0, std::move(path));
  FileEntry& file = *context->getFirstFileEntry();
  file.setUris(repeatMirrors(std::move(mirrors), option));
  file.setMaxConnectionPerServer(option.getAsInt(PREF_MAX_CONNECTION_PER_SERVER));
  // A blank value would be divided into an empty type and an empty digest.
  if (!option.blank(PREF_CHECKSUM)) {
    applyChecksum(*context, option);
  }
  completeGroup(*group, std::move(context));
  return group;
}

std::shared_ptr<RequestGroup> createBtRequestGroup(const std::string& metaInfoUri,
                                                   const Option& option, const Uris& webSeeds,
                                                   const ValueBase& torrent, bool adjustAnnounceUri)
{
  auto group = beginGroup(option);
  auto context = std::make_shared<DownloadContext>();
  // This fills the context with the torrent's files, so the steps below that go through files,
  // trackers or indexes must come after it.
  bittorrent::loadFromMemory(&torrent, *context, option, webSeeds,
                             metaInfoUri.empty() ? "default" : metaInfoUri);
  for (const auto& file : context->getFileEntries()) {
    UriList& uris = file->getRemainingUris();
    // Each file's web seeds are shuffled separately, so the files do not all start with the same
    // one.
    std::shuffle(uris.begin(), uris.end(), SimpleRandomizer::getInstance());
  }
  // A torrent passed as bare data has no source that could be read again. Its metadata info then
  // carries no GID, and the session serializer leaves the download out.
  group->setMetadataInfo(metaInfoUri.empty()
                             ? std::make_shared<MetadataInfo>()
                             : std::make_shared<MetadataInfo>(group->getGroupId(), metaInfoUri));
  if (adjustAnnounceUri) {
    bittorrent::adjustAnnounceUri(*bittorrent::getTorrentAttrs(*context), option);
  }
  // Both use the file indexes of the loaded torrent; applyIndexOut() throws if an index names no
  // file, and the group is then discarded before it reaches a result list.
  applyFileSelection(*context, option);
  applyIndexOut(*context, option);
  context->setAcceptMetalink(false);
  completeGroup(*group, std::move(context));
  return group;
}

std::unique_ptr<ValueBase> decodeTorrent(const std::string& path, std::string_view data)
{
  // Empty data means that the path is to be read instead. Either way a null result becomes an
  // exception, so callers can dereference what they get.
  auto torrent =
      data.empty() ? bittorrent::parseMetainfoFile(path) : bittorrent::parseMetainfo(data);
  if (!torrent) {
    throw DlAbortEx("Bencode decoding failed", error_code::BENCODE_PARSE_ERROR);
  }
  return torrent;
}

/// The torrent whose metadata an earlier download of the magnet link saved, if there is one.
std::shared_ptr<RequestGroup> loadSavedMetadata(const std::string& magnet,
                                                const std::string& infoHash, const Option& option)
{
  // The file is named after the info hash in hex: a hash that starts with the bytes 0x0a 0x1b
  // gives a name that starts with "0a1b".
  const std::string path = util::applyDir(option.get(PREF_DIR), util::toHex(infoHash) + ".torrent");
  const auto torrent = bittorrent::parseMetainfoFile(path);
  if (!torrent) {
    return nullptr;
  }
  auto group = createBtRequestGroup(path, option, {}, *torrent, true);
  // The file name alone proves nothing about the content, so the hash of the loaded torrent is
  // compared with that of the link. On a mismatch, null sends the caller back to fetching the
  // metadata.
  if (const auto& loaded = bittorrent::getInfoHash(*group->getDownloadContext());
      loaded != infoHash) {
    KV_LOG_WARN("BitTorrent metadata loaded from %s has unexpected infohash %s\n", path.c_str(),
                util::toHex(loaded).c_str());
    return nullptr;
  }
  KV_LOG_NOTICE("BitTorrent metadata was loaded from %s", path.c_str());
  // createBtRequestGroup() recorded the path of the saved file. The link replaces it, so that a
  // saved session lists the magnet link.
  group->setMetadataInfo(std::make_shared<MetadataInfo>(group->getGroupId(), magnet));
  return group;
}

std::shared_ptr<RequestGroup> createMagnetRequestGroup(const std::string& magnet,
                                                       const Option& option)
{
  auto context = std::make_shared<DownloadContext>(METADATA_PIECE_LENGTH, 0);
  // The size of the metadata is learned from peers, not from the link.
  context->setKnowsTotalLength(false);
  bittorrent::loadMagnet(magnet, *context);
  TorrentAttribute& torrent = *bittorrent::getTorrentAttrs(*context);
  // This is tried before beginGroup(), because a saved torrent brings a complete group of its own
  // that takes the GID from the same options.
  if (option.getAsBool(PREF_BT_LOAD_SAVED_METADATA)) {
    if (auto group = loadSavedMetadata(magnet, torrent.infoHash, option)) {
      return group;
    }
  }
  // Only the fetching path needs this call; createBtRequestGroup() has already done it for saved
  // metadata.
  bittorrent::adjustAnnounceUri(torrent, option);
  // A name such as "a/b" becomes "a-b" and stays a single path component.
  context->getFirstFileEntry()->setPath(util::replace(torrent.name, "/", "-"));

  auto group = beginGroup(option);
  // What this group downloads is the torrent's metadata, not its content, so it is kept in memory.
  group->keepInMemory(std::make_shared<AnonDiskWriterFactory<ByteArrayDiskWriter>>());
  // The handlers must be cleared before the new one is added, which leaves the metadata handler as
  // the only one to run when the fetch is complete.
  group->clearPostDownloadHandler();
  group->addPostDownloadHandler(download_handlers::getUTMetadataPostDownloadHandler());
  group->setMetadataInfo(std::make_shared<MetadataInfo>(group->getGroupId(), magnet));
  completeGroup(*group, std::move(context));
  return group;
}

/// Runs `create`, and passes its failure on or only logs it.
template <typename Create>
void createOrSkip(UriFlags flags, Create create)
{
  // Other exception types pass through whatever the flags say. The bare throw keeps the type and
  // error code of the original exception.
  try {
    create();
  } catch (const RecoverableException& ex) {
    if (flags.throwOnError) {
      throw;
    }
    KV_LOG_ERROR_EX(ex, _("Exception caught"));
  }
}

void readMetalinkFile(Groups& result, const std::string& path, const Option& option)
{
  Metalink2RequestGroup::generate(result, path, option, option.get(PREF_METALINK_BASE_URI));
}

/// Makes the downloads of one argument, whatever kind of thing it is.
void accRequestGroup(Groups& result, const std::string& argument, const Option& option,
                     UriFlags flags)
{
  // The tests on the text come first, so a file is opened only for an argument that is neither a
  // URI nor a magnet link, and not at all with ignoreLocalPath.
  if (ProtocolDetector::isStreamProtocol(argument)) {
    // Here each URI is a download of its own, so "out" is ignored; it would give them all the same
    // file name.
    result.push_back(createRequestGroup(option, {argument}, false));
  } else if (ProtocolDetector::guessTorrentMagnet(argument)) {
    result.push_back(createMagnetRequestGroup(argument, option));
  } else if (!flags.ignoreLocalPath && ProtocolDetector::guessTorrentFile(argument)) {
    createOrSkip(flags, [&] { createRequestGroupForBitTorrent(result, option, {}, argument); });
  } else if (!flags.ignoreLocalPath && ProtocolDetector::guessMetalinkFile(argument)) {
    createOrSkip(flags, [&] { readMetalinkFile(result, argument, option); });
  } else {
    // The message may end up in a log, so a password in the URI is masked.
    const std::string message =
        fmt(_("Unrecognized URI or unsupported protocol: %s"), uri::maskPassword(argument).c_str());
    if (flags.throwOnError) {
      throw DlAbortEx(message);
    }
    KV_LOG_ERROR("%s", message.c_str());
  }
}

Option overlayEntryOptions(const Option& session, const Option& entry)
{
  // If the session has split=5 and out=x and the entry has split=2, the result has split=2 and no
  // "out". An "out" of the entry itself is put back by the loop below.
  Option option = session;
  // The session's "out" would give all entries one name.
  option.remove(PREF_OUT);
  if (entry.emptyLocal()) {
    return option;
  }
  for (const OptionHandler* handler : OptionParser::getInstance()->findAll()) {
    // Options that may not be set for a single download are ignored in an entry, and the session's
    // value stays.
    if (entry.definedLocal(handler->getPref()) && handler->getInitialOption()) {
      option.put(handler->getPref(), entry.get(handler->getPref()));
    }
  }
  return option;
}

} // namespace

void createRequestGroupForUri(Groups& result, const Option& option, const Uris& uris,
                              UriFlags flags)
{
  Uris arguments = expandPatterns(uris, option);
  auto rest = arguments.begin();
  if (flags.ignoreForceSequential || !option.getAsBool(PREF_FORCE_SEQUENTIAL)) {
    rest = std::stable_partition(rest, arguments.end(), ProtocolDetector::isStreamProtocol);
  }
  if (rest != arguments.begin()) {
    createOrSkip(flags, [&] {
      result.push_back(createRequestGroup(option, Uris(arguments.begin(), rest), true));
    });
  }
  for (; rest != arguments.end(); ++rest) {
    accRequestGroup(result, *rest, option, flags);
  }
}

void createRequestGroupForBitTorrent(Groups& result, const Option& option, const Uris& uris,
                                     const std::string& metaInfoUri, const ValueBase& torrent,
                                     bool adjustAnnounceUri)
{
  result.push_back(createBtRequestGroup(metaInfoUri, option, expandPatterns(uris, option), torrent,
                                        adjustAnnounceUri));
}

void createRequestGroupForBitTorrent(Groups& result, const Option& option, const Uris& uris,
                                     const std::string& metaInfoUri, std::string_view torrentData,
                                     bool adjustAnnounceUri)
{
  createRequestGroupForBitTorrent(result, option, uris, metaInfoUri,
                                  *decodeTorrent(metaInfoUri, torrentData), adjustAnnounceUri);
}

void createRequestGroupForMetalink(Groups& result, const Option& option,
                                   std::string_view metalinkData)
{
  if (metalinkData.empty()) {
    readMetalinkFile(result, option.get(PREF_METALINK_FILE), option);
    return;
  }
  // Wrapping the data in an in-memory writer lets the generator read it like a document on disk.
  ByteArrayDiskWriter document;
  document.setString(std::string(metalinkData));
  Metalink2RequestGroup::generate(result, document, option, option.get(PREF_METALINK_BASE_URI));
}

void createRequestGroupForUriList(Groups& result, const Option& option)
{
  const auto parser = openUriListParser(option.get(PREF_INPUT_FILE));
  // An exception from an entry ends the loop and reaches the caller; groups made from earlier
  // entries stay in the result.
  while (createRequestGroupFromUriListParser(result, option, *parser)) {
  }
}

bool createRequestGroupFromUriListParser(Groups& result, const Option& option,
                                         UriListParser& parser)
{
  const size_t countBefore = result.size();
  // An entry can yield nothing, for instance when its only argument was logged and skipped, so
  // reading goes on until the list has grown. One entry can also add several groups.
  while (result.size() == countBefore && parser.hasNext()) {
    Uris uris;
    // A fresh scope for each entry keeps the options of one from leaking into the next.
    Option entryOption;
    parser.parseNext(uris, entryOption);
    if (!uris.empty()) {
      createRequestGroupForUri(result, overlayEntryOptions(option, entryOption), uris);
    }
  }
  return result.size() > countBefore;
}

std::shared_ptr<UriListParser> openUriListParser(const std::string& filename)
{
  // On POSIX systems a directory can be opened for reading, so the failure would show up only at
  // the first read.
  if (const File file(filename); !file.exists() || file.isDir()) {
    throw DlAbortEx(fmt(_("Failed to open the file %s, cause: %s"), filename.c_str(),
                        "File not found or it is a directory"));
  }
  return std::make_shared<UriListParser>(filename);
}

void removeOneshotOption(Option& option)
{
  option.remove(PREF_PAUSE);
  // If the GID stayed, a download made later from these options would claim it again, and getGID()
  // would throw.
  option.remove(PREF_GID);
}

std::shared_ptr<MetadataInfo>
createMetadataInfoFromFirstFileEntry(const std::shared_ptr<GroupId>& gid,
                                     const DownloadContext& context)
{
  // The first file entry may be asked for only if there is one.
  if (context.getFileEntries().empty()) {
    return nullptr;
  }
  Uris uris = context.getFirstFileEntry()->getUris();
  return uris.empty() ? nullptr : std::make_shared<MetadataInfo>(gid, std::move(uris.front()));
}

} // namespace korvo
