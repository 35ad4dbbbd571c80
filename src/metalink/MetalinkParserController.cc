/*
 * Assembles document entries from a stream of begin, set and commit calls. An open entry sits in
 * entry_, while its mirror, metaurl, checksum, piece hashes or signature wait in members of their
 * own until their commit moves them into it. Those commits use entry_ without checking it, relying
 * on the caller to close a child before its entry is committed or cancelled. Sets of piece hashes
 * take one more step: they gather in chunkChecksums_, and the best is chosen when the entry is
 * committed.
 */
#include "metalink/MetalinkParserController.h"

#include <algorithm>

#include "bittorrent/metainfo/magnet.h"
#include "core/arithmetic.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/MessageDigest.h"
#include "core/text/coding.h"
#include "core/uri/uri.h"
#include "core/uri/uri_split.h"
#include "core/value/ValueBase.h"
#include "storage/model/Signature.h"

namespace korvo {

namespace {

// Serves both for a stated type and for a URI scheme. The match is exact, and sftp counts as FTP,
// so a preference for ftp favours both.
MetalinkResource::TYPE toResourceType(std::string_view word)
{
  constexpr std::pair<std::string_view, MetalinkResource::TYPE> TYPES[] = {
      {"ftp", MetalinkResource::TYPE_FTP},
      {"sftp", MetalinkResource::TYPE_FTP},
      {"http", MetalinkResource::TYPE_HTTP},
      {"https", MetalinkResource::TYPE_HTTPS},
      {"bittorrent", MetalinkResource::TYPE_BITTORRENT},
      {"torrent", MetalinkResource::TYPE_BITTORRENT},
  };
  for (const auto& [name, type] : TYPES) {
    if (name == word) {
      return type;
    }
  }
  return MetalinkResource::TYPE_NOT_SUPPORTED;
}

std::optional<std::string> toSupportedHashType(std::string_view type)
{
  std::string canonical = MessageDigest::getCanonicalHashType(type);
  return MessageDigest::supports(canonical) ? std::optional(std::move(canonical)) : std::nullopt;
}

// The last piece may be short, so the count is rounded up: 1000 bytes in pieces of 256 need 4
// hashes. With the size unknown there is nothing to compare against, and the set is accepted.
bool coversFile(const ChunkChecksum& pieces, const MetalinkEntry& entry)
{
  return !entry.sizeKnown || std::ssize(pieces.getPieceHashes()) ==
                                 ceilDiv<int64_t>(entry.length, pieces.getPieceLength());
}

} // namespace

// Assigning a fresh object also clears any half-built transaction and the recorded errors,
// including members added later.
void MetalinkParserController::reset()
{
  MetalinkParserController fresh;
  fresh.setBaseUri(std::move(baseUri_));
  *this = std::move(fresh);
}

void MetalinkParserController::logError(std::string message)
{
  // Further messages are discarded, so a badly broken document can't grow the list without bound.
  if (errors_.size() < MAX_ERRORS) {
    errors_.push_back(std::move(message));
  }
}

void MetalinkParserController::newEntryTransaction(std::string_view name)
{
  // Replaces an entry that is still open. The path is stored escaped.
  entry_.emplace().path = util::escapePath(name);
}

void MetalinkParserController::setFileLengthOfEntry(int64_t length)
{
  if (entry_) {
    entry_->length = length;
    entry_->sizeKnown = true;
  }
}

void MetalinkParserController::setVersionOfEntry(std::string version)
{
  if (entry_) {
    entry_->version = std::move(version);
  }
}

void MetalinkParserController::setLanguageOfEntry(std::string language)
{
  if (entry_) {
    entry_->languages.push_back(std::move(language));
  }
}

void MetalinkParserController::setOSOfEntry(std::string os)
{
  if (entry_) {
    entry_->oses.push_back(std::move(os));
  }
}

void MetalinkParserController::setMaxConnectionsOfEntry(int32_t count)
{
  if (entry_) {
    entry_->maxConnections = count;
  }
}

void MetalinkParserController::commitEntryTransaction()
{
  if (entry_) {
    // Has to wait until now, when the size is final, and must run before the entry is moved away.
    chooseChunkChecksum();
    metalinker_.addEntry(std::move(*entry_));
  }
  cancelEntryTransaction();
}

void MetalinkParserController::cancelEntryTransaction()
{
  entry_.reset();
  // Otherwise the piece hashes of this file would compete for the next one.
  chunkChecksums_.clear();
}

void MetalinkParserController::newResourceTransaction(std::optional<std::string_view> type,
                                                      std::string_view location, int32_t priority)
{
  if (entry_) {
    resource_.emplace();
    resource_->type = type ? toResourceType(*type) : MetalinkResource::TYPE_UNKNOWN;
    resource_->location = location;
    resource_->priority = priority;
  }
}

void MetalinkParserController::commitResourceTransaction(std::string url)
{
  // Emptied at once, so a second commit without a new begin does nothing.
  auto resource = std::exchange(resource_, std::nullopt);
  if (!resource) {
    return;
  }
  // When the link doesn't resolve, it is kept as written. A magnet link with a stated BitTorrent
  // type still becomes a metaurl that way, while a resource without a type stays TYPE_UNKNOWN.
  if (auto resolved = resolve(url)) {
    url = std::move(*resolved);
    if (resource->type == MetalinkResource::TYPE_UNKNOWN) {
      // The scheme is read from the resolved URL, so a relative link takes that of the base URI.
      resource->type = toResourceType(std::string_view(url).substr(0, url.find(':')));
    }
  }
  if (resource->type == MetalinkResource::TYPE_BITTORRENT) {
    entry_->metaurls.push_back({.url = std::move(url),
                                .mediatype = std::string(MetalinkMetaurl::MEDIATYPE_TORRENT),
                                .name = {},
                                .priority = resource->priority});
  } else {
    resource->url = std::move(url);
    entry_->resources.push_back(std::move(*resource));
  }
}

void MetalinkParserController::newMetaurlTransaction(std::string_view mediatype,
                                                     std::string_view name, int32_t priority)
{
  if (entry_ && mediatype == MetalinkMetaurl::MEDIATYPE_TORRENT) {
    metaurl_ = {.url = {},
                .mediatype = std::string(mediatype),
                .name = std::string(name),
                .priority = priority};
  }
}

void MetalinkParserController::commitMetaurlTransaction(std::string url)
{
  if (auto metaurl = std::exchange(metaurl_, std::nullopt)) {
    // A link that doesn't resolve, such as a magnet link, is kept unchanged.
    metaurl->url = resolve(url).value_or(std::move(url));
    entry_->metaurls.push_back(std::move(*metaurl));
  }
}

void MetalinkParserController::newChecksumTransaction(std::string_view type)
{
  if (entry_) {
    checksumType_ = toSupportedHashType(type);
  }
}

void MetalinkParserController::commitChecksumTransaction(std::string_view hexDigest)
{
  const auto type = std::exchange(checksumType_, std::nullopt);
  // An unsupported hash type left checksumType_ empty, so its digest ends here too.
  if (!type || !MessageDigest::isValidHash(*type, hexDigest)) {
    return;
  }
  if (!entry_->checksum || MessageDigest::isStronger(*type, entry_->checksum->getHashType())) {
    entry_->checksum = std::make_unique<Checksum>(*type, util::fromHex(hexDigest));
  }
}

void MetalinkParserController::newChunkChecksumTransaction(std::string_view type,
                                                           int32_t pieceLength)
{
  // The length must be positive because coversFile() divides by it.
  if (auto hashType = toSupportedHashType(type); entry_ && hashType && pieceLength > 0) {
    chunkChecksum_ = PendingChunkChecksum{std::move(*hashType), pieceLength, {}, 0};
  }
}

void MetalinkParserController::createNewHashOfChunkChecksum(size_t index)
{
  if (chunkChecksum_) {
    chunkChecksum_->nextIndex = index;
  }
}

void MetalinkParserController::addHashOfChunkChecksum(std::string_view hexDigest)
{
  // One bad digest drops the whole set, since a gap would leave a piece without a hash. Later
  // hashes of the set then find nothing open and have no effect.
  if (chunkChecksum_ && MessageDigest::isValidHash(chunkChecksum_->hashType, hexDigest)) {
    chunkChecksum_->hashes.emplace_back(chunkChecksum_->nextIndex++, util::fromHex(hexDigest));
  } else {
    cancelChunkChecksumTransaction();
  }
}

void MetalinkParserController::commitChunkChecksumTransaction()
{
  auto pending = std::exchange(chunkChecksum_, std::nullopt);
  if (!pending || pending->hashes.empty()) {
    return;
  }
  // Hashes may arrive in any order; sorting the pairs puts them in order of piece index.
  std::ranges::sort(pending->hashes);
  std::vector<std::string> digests;
  digests.reserve(pending->hashes.size());
  for (auto& [index, digest] : pending->hashes) {
    // Indexes must run from 0 without gaps or repeats. With 0, 1, 3 the third fails, as 3 is not
    // 2; with 0, 0 the second fails, as 0 is not 1.
    if (index != digests.size()) {
      return;
    }
    digests.push_back(std::move(digest));
  }
  chunkChecksums_.emplace_back(std::move(pending->hashType), std::move(digests),
                               pending->pieceLength);
}

void MetalinkParserController::cancelChunkChecksumTransaction()
{
  chunkChecksum_.reset();
}

void MetalinkParserController::chooseChunkChecksum()
{
  auto& chosen = entry_->chunkChecksum;
  for (auto& candidate : chunkChecksums_) {
    if (coversFile(candidate, *entry_) &&
        (!chosen || MessageDigest::isStronger(candidate.getHashType(), chosen->getHashType()))) {
      chosen = std::make_unique<ChunkChecksum>(std::move(candidate));
    }
  }
}

void MetalinkParserController::newSignatureTransaction()
{
  // Also clears the flag when no entry is open, so the commit never touches a missing one.
  signatureBegun_ = entry_.has_value();
}

void MetalinkParserController::commitSignatureTransaction(std::string body)
{
  if (std::exchange(signatureBegun_, false)) {
    entry_->signature = std::make_unique<Signature>();
    entry_->signature->setBody(std::move(body));
  }
}

std::optional<std::string> MetalinkParserController::resolve(std::string_view url) const
{
  // Having no "://", a magnet link would pass for a relative reference.
  if (magnet::parse(url)) {
    return std::nullopt;
  }
  std::string joined = uri::joinUri(baseUri_, url);
  // The joined text must split as a URI; a relative link without a usable base fails here.
  return uri_split(joined) ? std::optional(std::move(joined)) : std::nullopt;
}

} // namespace korvo
