/*
 * Turns a bencoded torrent document into the files, pieces and TorrentAttribute of a download
 * context, and edits the tracker list afterwards. Each loader ends in processRootDictionary(),
 * whether it starts from a path, bytes or a decoded value. Pieces, web seeds and name are read
 * before the file entries are made, and only then can the piece count be checked. Required fields
 * that are missing or unusable end the load through refuse(), while malformed trackers, web seeds
 * and nodes are skipped. The attribute is stored in the context last.
 */
#include "bittorrent/metainfo/metainfo.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/io/readBlocks.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "core/value/BencodeParser.h"
#include "core/value/GenericParser.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/model/addFileLength.h"

namespace korvo::bittorrent {

namespace {

constexpr const char* C_INFO = "info";
constexpr const char* C_PIECES = "pieces";
constexpr const char* C_PIECE_LENGTH = "piece length";
constexpr const char* C_NAME = "name";
constexpr const char* C_NAME_UTF8 = "name.utf-8";
constexpr const char* C_LENGTH = "length";
constexpr const char* C_PATH = "path";
constexpr const char* C_PATH_UTF8 = "path.utf-8";

// Metainfo may hold empty keys, and they count towards the info hash.
using MetainfoParser = GenericParser<BencodeParser, ValueBaseStructParserStateMachine, true>;

[[noreturn]] void refuse(std::string reason, Exception::Place place = Exception::Place::current())
{
  throw DlAbortEx(std::move(reason), error_code::BITTORRENT_PARSE_ERROR, place);
}

// A value of another type counts as missing, since downcast() then gives null as well.
template <typename T>
const T& require(const Dict& dict, const char* key)
{
  const T* value = downcast<T>(dict.get(key));
  if (value == nullptr) {
    refuse(fmt(_("Missing %s in torrent metainfo."), key));
  }
  return *value;
}

// Zero passes, as a file may be empty; extractPieces() refuses a zero piece length itself.
int64_t requireLength(const Dict& dict, const char* key)
{
  const int64_t length = require<Integer>(dict, key).i();
  if (length < 0) {
    refuse(fmt(_("%s does not allow negative integer %ld"), key, length));
  }
  return length;
}

/// The UTF-8 variant of a key hides the plain one, whatever it holds.
const ValueBase* getPreferred(const Dict& dict, const char* utf8Key, const char* plainKey)
{
  return dict.get(dict.containsKey(utf8Key) ? utf8Key : plainKey);
}

void refuseTraversal(std::string_view path, const std::string& asWritten)
{
  if (util::detectDirTraversal(path)) {
    refuse(fmt(_("Detected directory traversal directive in %s"), asWritten.c_str()));
  }
}

std::string cleanAddress(const String& text)
{
  return util::encodeNonUtf8(util::stripIter(text.s()));
}

/// Every file repeats the torrent's name and every web seed, so a small document can describe an
/// enormous amount of text. This adds it up before any of it is kept.
class ExpansionBudget {
public:
  // Sums the cost that is the same for each file: the folder, and for each web seed a string
  // object plus its encoded text.
  ExpansionBudget(std::string_view dir, std::span<const std::string> webSeeds)
      : bytesPerFile_(dir.size()), numWebSeeds_(webSeeds.size())
  {
    for (const auto& uri : webSeeds) {
      bytesPerFile_ += sizeof(std::string) + util::percentEncodeMini(uri).size();
    }
  }

  void chargeFile(size_t pathLength, size_t uriSuffixLength)
  {
    // The local path, the original name and the path below the download folder.
    constexpr size_t PATHS_PER_FILE = 3;
    // With 100 fixed bytes, a path of 50, two seeds and a suffix of 60, one file costs 100 + 3 *
    // 50 + 2 * 60 = 370.
    spent_ += bytesPerFile_ + PATHS_PER_FILE * pathLength;
    // Saturating arithmetic keeps a huge product at the top of the range; a wrapped one could come
    // out small and slip under LIMIT.
    spent_ = saturatingAdd(spent_, saturatingMul(numWebSeeds_, uriSuffixLength));
    if (spent_ > LIMIT) {
      refuse("The paths and web-seed URIs of the torrent take too much memory.");
    }
  }

private:
  static constexpr size_t LIMIT = 256_MiB;

  size_t bytesPerFile_;
  size_t numWebSeeds_;
  size_t spent_ = 0;
};

/// One element of "files". Both texts continue the torrent's name, and so begin with "/".
struct ListedFile {
  int64_t length = 0;
  std::string path;
  std::string uriPath;
};

// Builds both texts side by side: the elements "a" and "b c" give the path "/a/b c" and the
// uriPath "/a/b%20c". The URI is made from the element's original bytes, not from the re-encoded
// text, so that a request names the file as the torrent does.
void readPath(const Dict& fileDict, ListedFile& file)
{
  const auto* elements = downcast<List>(getPreferred(fileDict, C_PATH_UTF8, C_PATH));
  if (elements == nullptr || elements->empty()) {
    refuse("Path is empty.");
  }
  for (const auto& value : *elements) {
    const auto* element = downcast<String>(value);
    if (element == nullptr) {
      refuse("Path element is not string.");
    }
    file.path.append("/").append(util::encodeNonUtf8(element->s()));
    file.uriPath.append("/").append(util::percentEncode(element->s()));
  }
}

/// Makes the file entries of one torrent.
class FileLayout {
public:
  // The name, the options and the web seeds are borrowed, so they must outlive the layout.
  FileLayout(const std::string& name, const Option& option, std::span<const std::string> webSeeds)
      : name_(name), uriName_(util::percentEncode(name)), option_(option), webSeeds_(webSeeds),
        budget_(option.get(PREF_DIR), webSeeds)
  {}

  FileEntries singleFile(const Dict& info)
  {
    const int64_t length = requireLength(info, C_LENGTH);
    budget_.chargeFile(name_.size(), uriName_.size());
    std::vector<std::string> uris;
    for (const auto& seed : webSeeds_) {
      // A seed that ends in "/" is a folder and gets the name appended: "s/" becomes "s/a.iso".
      // Any other seed is taken as the file's own URI.
      uris.push_back(seed.ends_with('/') ? seed + uriName_ : seed);
    }
    return {makeEntry(name_, length, 0, uris)};
  }

  FileEntries multiFile(const List& list)
  {
    const std::string folder = util::encodeNonUtf8(name_);
    FileEntries entries;
    int64_t offset = 0;
    std::vector<std::string> uris;
    // readFiles() goes through the whole list first, so a bad path or a spent budget stops the
    // load before any entry is made. Offsets then add up in list order: lengths 5, 0 and 7 start
    // at 0, 5 and 5.
    for (const auto& file : readFiles(list, folder)) {
      uris.clear();
      for (const auto& seed : webSeeds_) {
        // Here a seed is the folder above the torrent's, so "s" and "s/" both give "s/name/a" for
        // the file "/a".
        uris.push_back(seed + (seed.ends_with('/') ? "" : "/") + uriName_ + file.uriPath);
      }
      entries.push_back(makeEntry(folder + file.path, file.length, offset, uris));
      offset += file.length;
    }
    return entries;
  }

private:
  std::vector<ListedFile> readFiles(const List& list, const std::string& folder)
  {
    std::vector<ListedFile> files;
    int64_t total = 0;
    for (const auto& element : list) {
      const auto* fileDict = downcast<Dict>(element);
      if (fileDict == nullptr) {
        continue;
      }
      ListedFile& file = files.emplace_back();
      file.length = requireLength(*fileDict, C_LENGTH);
      total = addFileLength(total, file.length);
      readPath(*fileDict, file);
      budget_.chargeFile(folder.size() + file.path.size(), uriName_.size() + file.uriPath.size());
      // The joined path is judged, because an element may itself contain a "/".
      const std::string path = folder + file.path;
      refuseTraversal(path, path);
    }
    if (files.empty()) {
      refuse("The torrent lists no file.");
    }
    return files;
  }

  [[nodiscard]] std::shared_ptr<FileEntry> makeEntry(std::string path, int64_t length,
                                                     int64_t offset,
                                                     const std::vector<std::string>& uris) const
  {
    // The entry keeps two spellings: the escaped one for the local path and the suffix path, and
    // the unescaped one as the original name. `path` is moved away only after the escaped copy is
    // made.
    std::string escaped = util::escapePath(path);
    auto entry = std::make_shared<FileEntry>(util::applyDir(option_.get(PREF_DIR), escaped), length,
                                             offset, uris);
    entry->setOriginalName(std::move(path));
    entry->setSuffixPath(std::move(escaped));
    entry->setMaxConnectionPerServer(option_.getAsInt(PREF_MAX_CONNECTION_PER_SERVER));
    return entry;
  }

  const std::string& name_;
  std::string uriName_;
  const Option& option_;
  std::span<const std::string> webSeeds_;
  ExpansionBudget budget_;
};

std::string extractName(const Dict& info, const std::string& defaultName)
{
  const auto* written = downcast<String>(getPreferred(info, C_NAME_UTF8, C_NAME));
  if (written == nullptr) {
    // Without a usable name the base name of `defaultName` serves: "dir/x.torrent" gives
    // "x.torrent.file".
    return File(defaultName).getBasename() + ".file";
  }
  std::string name = util::encodeNonUtf8(written->s());
  refuseTraversal(name, written->s());
  return name;
}

void extractFileEntries(DownloadContext& context, TorrentAttribute& attrs, const Dict& info,
                        const Option& option, std::span<const std::string> webSeeds)
{
  FileLayout layout(attrs.name, option, webSeeds);
  // A "files" list decides the layout. Without one the info dictionary itself must carry "length",
  // which singleFile() reads.
  if (const auto* files = downcast<List>(info.get("files"))) {
    attrs.mode = BT_FILE_MODE_MULTI;
    context.setFileEntries(layout.multiFile(*files));
    context.setBasePath(util::applyDir(option.get(PREF_DIR), util::escapePath(attrs.name)));
  } else {
    attrs.mode = BT_FILE_MODE_SINGLE;
    context.setFileEntries(layout.singleFile(info));
  }
}

void extractPieces(DownloadContext& context, const Dict& info)
{
  std::string_view digests = require<String>(info, C_PIECES).s();
  const int64_t pieceLength = requireLength(info, C_PIECE_LENGTH);
  // The upper bound makes the cast to int32_t below lossless.
  if (pieceLength == 0 || pieceLength > std::numeric_limits<int32_t>::max()) {
    refuse(fmt("Unusable piece length %ld.", pieceLength));
  }
  std::vector<std::string> hashes;
  hashes.reserve(digests.size() / PIECE_HASH_LENGTH);
  // Cuts the text into 20-byte SHA-1 digests. A remainder is dropped: 50 bytes give two hashes and
  // leave 10 unused.
  for (; digests.size() >= PIECE_HASH_LENGTH; digests.remove_prefix(PIECE_HASH_LENGTH)) {
    hashes.emplace_back(digests.substr(0, PIECE_HASH_LENGTH));
  }
  context.setPieceLength(static_cast<int32_t>(pieceLength));
  context.setPieceHashType("sha-1");
  context.setPieceHashes(std::move(hashes));
}

std::vector<std::string> extractUrlList(const Dict& root)
{
  std::vector<std::string> urls;
  const auto add = [&](const ValueBase* value) {
    if (const auto* url = downcast<String>(value)) {
      urls.push_back(util::encodeNonUtf8(url->s()));
    }
  };
  const ValueBase* value = root.get("url-list");
  if (const auto* list = downcast<List>(value)) {
    for (const auto& element : *list) {
      add(element.get());
    }
  } else {
    // "url-list" may also be a single string. When it is absent, `value` is null and add() does
    // nothing.
    add(value);
  }
  return urls;
}

std::vector<std::string> mergeWebSeeds(std::vector<std::string> seeds,
                                       std::span<const std::string> more)
{
  seeds.insert(seeds.end(), more.begin(), more.end());
  // unique() drops only equal neighbours, so the sort must come first: {b, a} and {b} become {a,
  // b}. The document's order is lost here, but TorrentAttribute::urlList keeps it.
  std::ranges::sort(seeds);
  seeds.erase(std::ranges::unique(seeds).begin(), seeds.end());
  return seeds;
}

std::vector<std::string> extractTier(const List& list)
{
  std::vector<std::string> tier;
  for (const auto& element : list) {
    if (const auto* uri = downcast<String>(element)) {
      tier.push_back(cleanAddress(*uri));
    }
  }
  return tier;
}

AnnounceTiers extractAnnounce(const Dict& root)
{
  AnnounceTiers tiers;
  // "announce" is read only when "announce-list" is not a list.
  if (const auto* list = downcast<List>(root.get("announce-list"))) {
    for (const auto& element : *list) {
      if (const auto* tier = downcast<List>(element)) {
        tiers.push_back(extractTier(*tier));
      }
    }
    std::erase_if(tiers, [](const auto& tier) { return tier.empty(); });
  } else if (const auto* uri = downcast<String>(root.get("announce"))) {
    tiers.push_back({cleanAddress(*uri)});
  }
  return tiers;
}

void extractNodes(TorrentAttribute& attrs, const Dict& root)
{
  const auto* nodes = downcast<List>(root.get("nodes"));
  if (nodes == nullptr) {
    return;
  }
  for (const auto& element : *nodes) {
    const auto* node = downcast<List>(element);
    if (node == nullptr || node->size() != 2) {
      continue;
    }
    const auto* host = downcast<String>(node->get(0));
    const auto* port = downcast<Integer>(node->get(1));
    // The port is checked before the cast to uint16_t, which would turn 65537 into 1.
    if (host == nullptr || port == nullptr || !isValidPort(port->i())) {
      continue;
    }
    if (std::string name = cleanAddress(*host); !name.empty()) {
      attrs.nodes.emplace_back(std::move(name), static_cast<uint16_t>(port->i()));
    }
  }
}

void extractDescription(TorrentAttribute& attrs, const Dict& root)
{
  if (const auto* date = downcast<Integer>(root.get("creation date"))) {
    attrs.creationDate = date->i();
  }
  // "comment.utf-8" comes last so that it replaces the plain comment when both are present.
  for (const char* key : {"comment", "comment.utf-8"}) {
    if (const auto* comment = downcast<String>(root.get(key))) {
      attrs.comment = util::encodeNonUtf8(comment->s());
    }
  }
  if (const auto* creator = downcast<String>(root.get("created by"))) {
    attrs.createdBy = util::encodeNonUtf8(creator->s());
  }
}

void processRootDictionary(DownloadContext& context, const Dict& root, const Option& option,
                           std::span<const std::string> uris, const std::string& defaultName,
                           const std::string& overrideName)
{
  const auto& info = require<Dict>(root, C_INFO);
  auto attrs = std::make_shared<TorrentAttribute>();
  // The hash is taken over the info dictionary as encoded again from the parsed values, so
  // whatever the parser dropped would change the torrent's identity.
  attrs->metadata = bencode2::encode(&info);
  attrs->metadataSize = std::ssize(attrs->metadata);
  attrs->infoHash = message_digest::sha1(attrs->metadata);

  extractPieces(context, info);
  const auto* privateFlag = downcast<Integer>(info.get("private"));
  attrs->privateTorrent = privateFlag != nullptr && privateFlag->i() == 1;
  attrs->urlList = extractUrlList(root);
  attrs->name = overrideName.empty() ? extractName(info, defaultName) : overrideName;
  // The name must be set by now, as the layout reads it. The merged list is a temporary that lives
  // until the call returns, which is as long as its span is used.
  extractFileEntries(context, *attrs, info, option, mergeWebSeeds(attrs->urlList, uris));
  // Only now are both sides known, as the piece count follows from the total length and the piece
  // length: 50000 bytes in pieces of 16384 make 4 pieces and need 4 hashes.
  if (context.getNumPieces() != context.getPieceHashes().size()) {
    refuse("Too few/many piece hash.");
  }

  attrs->announceList = extractAnnounce(root);
  extractNodes(*attrs, root);
  extractDescription(*attrs, root);
  context.setAttribute(CTX_ATTR_BT, std::move(attrs));
}

} // namespace

void checkMetainfoSize(int64_t size)
{
  if (size > MAX_METAINFO_SIZE) {
    throw DlAbortEx(fmt("BitTorrent metainfo is larger than %ld bytes.", MAX_METAINFO_SIZE),
                    error_code::BENCODE_PARSE_ERROR);
  }
}

std::unique_ptr<ValueBase> parseMetainfo(std::string_view torrent)
{
  checkMetainfoSize(std::ssize(torrent));
  return MetainfoParser().parseFinal(torrent);
}

std::unique_ptr<ValueBase> parseMetainfoFile(const std::string& torrentFile)
{
  // Refuses an oversized regular file before its content is read; the running count below covers
  // input whose size is not known beforehand.
  checkMetainfoSize(File(torrentFile).size());
  // A pipe has no size to ask for.
  int64_t size = 0;
  MetainfoParser parser;
  readBlocks(torrentFile, [&](std::string_view block) {
    size += std::ssize(block);
    checkMetainfoSize(size);
    return parser.parseUpdate(block) > 0;
  });
  return parser.parseFinal();
}

void load(const std::string& torrentFile, DownloadContext& context, const Option& option,
          std::span<const std::string> uris, const std::string& overrideName)
{
  // The file's own path serves as the default name. A null result is passed on and refused as a
  // document without a root dictionary.
  loadFromMemory(parseMetainfoFile(torrentFile).get(), context, option, uris, torrentFile,
                 overrideName);
}

void loadFromMemory(std::string_view torrent, DownloadContext& context, const Option& option,
                    std::span<const std::string> uris, const std::string& defaultName,
                    const std::string& overrideName)
{
  checkMetainfoSize(std::ssize(torrent));
  loadFromMemory(bencode2::decode(torrent).get(), context, option, uris, defaultName, overrideName);
}

void loadFromMemory(const ValueBase* root, DownloadContext& context, const Option& option,
                    std::span<const std::string> uris, const std::string& defaultName,
                    const std::string& overrideName)
{
  const auto* rootDict = downcast<Dict>(root);
  if (rootDict == nullptr) {
    refuse("torrent file does not contain a root dictionary.");
  }
  processRootDictionary(context, *rootDict, option, uris, defaultName, overrideName);
}

void adjustAnnounceUri(TorrentAttribute& attrs, const Option& option)
{
  // Exclusion comes first so that it cannot remove the trackers added next: "*" with the tracker a
  // leaves {{a}}.
  removeAnnounceUri(attrs, util::split(option.get(PREF_BT_EXCLUDE_TRACKER), ',', {.strip = true}));
  addAnnounceUri(attrs, util::split(option.get(PREF_BT_TRACKER), ',', {.strip = true}));
}

// Compares whole URIs exactly, so another spelling of the same address stays. Removing a from {{a,
// b}, {a}} leaves {{b}}.
void removeAnnounceUri(TorrentAttribute& attrs, std::span<const std::string> uris)
{
  const auto listed = [&](std::string_view uri) { return std::ranges::count(uris, uri) > 0; };
  if (listed("*")) {
    attrs.announceList.clear();
    return;
  }
  for (auto& tier : attrs.announceList) {
    std::erase_if(tier, listed);
  }
  std::erase_if(attrs.announceList, [](const auto& tier) { return tier.empty(); });
}

void addAnnounceUri(TorrentAttribute& attrs, std::span<const std::string> uris)
{
  // Duplicates are not looked for, so a URI that is already listed appears again.
  for (const auto& uri : uris) {
    attrs.announceList.push_back({uri});
  }
}

} // namespace korvo::bittorrent
