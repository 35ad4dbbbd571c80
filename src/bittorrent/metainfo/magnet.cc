/*
 * Turns magnet links into torrent attributes and back, and wraps bare metadata as a torrent file.
 * magnet::parse() splits a link into lists of decoded values; parseMagnet() picks the info hash,
 * trackers and name from them, and loadMagnet() stores the result in a context. In the other
 * direction, torrent2Magnet() writes a link and metadata2Torrent() a bencoded document.
 */
#include "bittorrent/metainfo/magnet.h"

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/Exception.h"
#include "core/codec/base32.h"
#include "core/text/coding.h"
#include "core/text/strings.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

constexpr std::string_view MAGNET_PREFIX = "magnet:?";
constexpr std::string_view BTIH_PREFIX = "urn:btih:";

// An absent parameter gives an empty result. The views point into the strings of `parameters`, so
// that Dict must outlive them.
std::vector<std::string_view> valuesOf(const Dict& parameters, std::string_view name)
{
  std::vector<std::string_view> values;
  if (const auto* list = downcast<List>(parameters.get(name))) {
    for (const auto& value : *list) {
      values.emplace_back(downcast<String>(value)->s());
    }
  }
  return values;
}

std::string findInfoHash(std::span<const std::string_view> topics)
{
  constexpr size_t BASE32_LENGTH = 32;
  for (std::string_view topic : topics) {
    if (!topic.starts_with(BTIH_PREFIX)) {
      continue;
    }
    topic.remove_prefix(BTIH_PREFIX.size());
    // Both forms must come to 20 bytes: 32 base32 digits carry 32 * 5 = 160 bits, and 40
    // hexadecimal digits carry 40 * 4 = 160. As 32 hexadecimal digits would make only 16 bytes,
    // that length can mean base32 alone. A topic of another size is passed over for the next.
    std::string hash = topic.size() == BASE32_LENGTH ? base32::decode(topic) : util::fromHex(topic);
    if (hash.size() == INFO_HASH_LENGTH) {
      return hash;
    }
  }
  throw DlAbortEx("Bad BitTorrent Magnet URI. No valid BitTorrent Info Hash found.",
                  error_code::MAGNET_PARSE_ERROR);
}

} // namespace

std::unique_ptr<Dict> magnet::parse(std::string_view magnet)
{
  if (!magnet.starts_with(MAGNET_PREFIX)) {
    return nullptr;
  }
  auto parameters = Dict::g();
  // A repeated name adds to its list: "tr=a&tr=b" gives "tr" the values a and b. Splitting comes
  // before percent-decoding, so an encoded "&" in a value does not end it.
  for (const auto part : util::splitIter(magnet.substr(MAGNET_PREFIX.size()), '&')) {
    const auto [name, value] = util::divide(part, '=');
    if (!parameters->containsKey(name)) {
      parameters->put(name, List::g());
    }
    downcast<List>(parameters->get(name))->append(util::percentDecode(value));
  }
  return parameters;
}

namespace bittorrent {

std::unique_ptr<TorrentAttribute> parseMagnet(std::string_view magnet)
{
  const auto parameters = magnet::parse(magnet);
  if (!parameters) {
    throw DlAbortEx("Bad BitTorrent Magnet URI.", error_code::MAGNET_PARSE_ERROR);
  }
  const auto topics = valuesOf(*parameters, "xt");
  if (topics.empty()) {
    throw DlAbortEx("Missing xt parameter in Magnet URI.", error_code::MAGNET_PARSE_ERROR);
  }
  auto attrs = std::make_unique<TorrentAttribute>();
  attrs->infoHash = findInfoHash(topics);
  // Each tracker gets a tier of its own, so two "tr" values give {{a}, {b}}.
  for (const auto tracker : valuesOf(*parameters, "tr")) {
    attrs->announceList.push_back({util::encodeNonUtf8(tracker)});
  }
  const auto names = valuesOf(*parameters, "dn");
  attrs->name = "[METADATA]";
  attrs->name += names.empty() ? util::toHex(attrs->infoHash) : util::encodeNonUtf8(names.front());
  return attrs;
}

void loadMagnet(std::string_view magnet, DownloadContext& context)
{
  context.setAttribute(CTX_ATTR_BT, parseMagnet(magnet));
}

std::string torrent2Magnet(const TorrentAttribute& attrs)
{
  if (attrs.infoHash.empty()) {
    return {};
  }
  std::string link(MAGNET_PREFIX);
  link.append("xt=").append(BTIH_PREFIX).append(util::toUpper(util::toHex(attrs.infoHash)));
  if (!attrs.name.empty()) {
    link.append("&dn=").append(util::percentEncode(attrs.name));
  }
  // Tiers are flattened here; parseMagnet() would read {{a, b}} back as {{a}, {b}}.
  for (const auto& tier : attrs.announceList) {
    for (const auto& uri : tier) {
      link.append("&tr=").append(util::percentEncode(uri));
    }
  }
  return link;
}

std::string metadata2Torrent(std::string_view metadata, const TorrentAttribute& attrs)
{
  List tiers;
  for (const auto& uris : attrs.announceList) {
    if (uris.empty()) {
      continue;
    }
    auto tier = List::g();
    for (const auto& uri : uris) {
      tier->append(uri);
    }
    tiers.append(std::move(tier));
  }
  // Joined as text, so that the info dictionary keeps its very bytes.
  std::string torrent = "d";
  // Bencode wants sorted keys, so "announce-list" goes before "info". With no tier and the
  // metadata "de", the result is "d4:infodee".
  if (!tiers.empty()) {
    torrent.append("13:announce-list").append(bencode2::encode(&tiers));
  }
  torrent.append("4:info").append(metadata).append("e");
  return torrent;
}

} // namespace bittorrent
} // namespace korvo
