/*
 * Writes a routing table's nodes to a file of 56-byte blocks and reads them back. The pack
 * functions fill zeroed blocks at fixed offsets, and the reading side uses the same offsets, so
 * both must change together. Writing takes one header and one record per node, so two nodes make
 * 168 bytes. Reading checks the magic, then takes as many records as the header counts, and
 * publishes its result only after the last one.
 */
#include "dht/routing/routing_table_file.h"

#include <algorithm>

#include "bittorrent/bittorrent_helper.h"
#include "core/Exception.h"
#include "core/io/BufferedFile.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/time/Time.h"

namespace korvo {

namespace {

/// The header, or one record.
using Block = std::array<uint8_t, 56>;
using Magic = std::array<uint8_t, 8>;

constexpr Magic MAGIC_V2{0xb7, 0xc4, 0x02, 0, 0, 0, 0, 0x02};
constexpr Magic MAGIC_V3{0xb7, 0xc4, 0x02, 0, 0, 0, 0, 0x03};

constexpr size_t HEADER_TIME = 8;
constexpr size_t HEADER_LOCAL_ID = 24;
constexpr size_t HEADER_COUNT = 48;
constexpr size_t RECORD_ADDRESS = 8;
constexpr size_t RECORD_ID = 32;

Block packHeader(const DHTID& localID, size_t count)
{
  Block header{};
  std::ranges::copy(MAGIC_V3, header.begin());
  storeBigEndian(std::span(header).subspan(HEADER_TIME),
                 static_cast<uint64_t>(Time().getTimeFromEpoch()));
  std::ranges::copy(localID, &header[HEADER_LOCAL_ID]);
  storeBigEndian(std::span(header).subspan(HEADER_COUNT), static_cast<uint32_t>(count));
  return header;
}

Block packRecord(const DHTNode& node, int family)
{
  Block record{};
  const size_t length = bittorrent::getCompactLength(family);
  record[0] = static_cast<uint8_t>(length);
  // An address that does not pack to the family's length leaves its bytes zero. The record is
  // written all the same, because the header has already counted it, and unpackRecord() skips it
  // on loading.
  if (const auto address = bittorrent::packcompact(node.getIPAddress(), node.getPort());
      address.size() == length) {
    std::ranges::copy(address, &record[RECORD_ADDRESS]);
  }
  std::ranges::copy(node.getID(), &record[RECORD_ID]);
  return record;
}

std::shared_ptr<DHTNode> unpackRecord(ByteView record, int family)
{
  const ByteView address = record.subspan(RECORD_ADDRESS, bittorrent::getCompactLength(family));
  // The length byte tells the families apart, and an address of zeros marks a node that was saved
  // without one.
  if (record[0] != address.size() || std::ranges::all_of(address, std::logical_not())) {
    return nullptr;
  }
  auto [ipAddress, port] = bittorrent::unpackcompact(address, family);
  if (ipAddress.empty()) {
    return nullptr;
  }
  // The ID is the first 20 of the 24 bytes left in the record. A loaded node starts with one
  // failure, like any that was only heard of.
  return std::make_shared<DHTNode>(dht::toID(asChars(record.subspan(RECORD_ID))),
                                   std::move(ipAddress), port);
}

void readExactly(IOFile& file, MutableByteView buffer)
{
  if (file.read(buffer) != buffer.size()) {
    throw DlAbortEx("Failed to load DHT routing table.");
  }
}

Block readHeader(IOFile& file, const std::string& path)
{
  Magic magic{};
  readExactly(file, magic);
  // Both versions keep the local ID and the count at the same offsets, and the time is never read
  // back, so the version does not matter after this check.
  if (magic != MAGIC_V3 && magic != MAGIC_V2) {
    throw DlAbortEx(
        fmt("Failed to load DHT routing table from %s. cause:%s", path.c_str(), "bad header"));
  }
  Block header{};
  // The magic has been consumed, so the remaining 48 bytes go in behind it to keep the offsets
  // valid; the first 8 bytes of the returned block stay zero.
  readExactly(file, std::span(header).subspan(magic.size()));
  return header;
}

} // namespace

void DHTRoutingTableSerializer::serialize(const std::string& path) const
{
  KV_LOG_INFO("Saving DHT routing table to %s.", path.c_str());
  std::string content(asChars(packHeader(localID_, nodes_.size())));
  for (const auto& node : nodes_) {
    content += asChars(packRecord(*node, family_));
  }

  if (!util::saveAs(path, content, true)) {
    throw DlAbortEx(fmt("Failed to save DHT routing table to %s.", path.c_str()));
  }
  KV_LOG_INFO("DHT routing table was saved successfully");
}

void DHTRoutingTableDeserializer::deserialize(const std::string& path)
{
  KV_LOG_INFO("Loading DHT routing table from %s.", path.c_str());
  BufferedFile file(path, IOFile::READ);
  if (!file) {
    throw DlAbortEx(fmt("Failed to load DHT routing table from %s", path.c_str()));
  }

  const Block header = readHeader(file, path);
  DHTNodes nodes;
  // The count is not used to reserve memory. If it exceeds the records present, the first short
  // read throws.
  for (auto left = loadBigEndian<uint32_t>(std::span(header).subspan(HEADER_COUNT)); left > 0;
       --left) {
    Block record{};
    readExactly(file, record);
    if (auto node = unpackRecord(record, family_)) {
      nodes.push_back(std::move(node));
    }
  }

  // Members change only here, after all the reads, so a failure above leaves the result of an
  // earlier load in place.
  localNode_ = std::make_shared<DHTNode>(dht::toID(asChars(header).substr(HEADER_LOCAL_ID)));
  nodes_ = std::move(nodes);
  KV_LOG_INFO("DHT routing table was loaded successfully");
}

} // namespace korvo
