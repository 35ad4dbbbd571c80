#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/ChunkChecksum.h"
#include "metalink/MetalinkEntry.h"

namespace korvo {

/// Builds a Metalinker from what the parser states find, in all-or-nothing transactions: a start
/// tag begins an object with its attributes, and the end tag commits it with its text.
///
/// An object that fails a check is dropped quietly. An operation on an object that was never begun,
/// or was dropped, does nothing; so a refused element leaves its children without effect.
class MetalinkParserController {
public:
  static constexpr size_t MAX_ERRORS = 10;

  /// What relative links are resolved against.
  void setBaseUri(std::string uri) { baseUri_ = std::move(uri); }

  /// Forgets the document, but not the base URI.
  void reset();

  [[nodiscard]] Metalinker getResult() { return std::move(metalinker_); }

  /// Records a violation that makes the whole document unusable.
  void logError(std::string message);
  [[nodiscard]] const std::vector<std::string>& getErrors() const noexcept { return errors_; }

  /// `name` has been found safe.
  void newEntryTransaction(std::string_view name);
  void setFileLengthOfEntry(int64_t length);
  void setVersionOfEntry(std::string version);
  void setLanguageOfEntry(std::string language);
  void setOSOfEntry(std::string os);
  void setMaxConnectionsOfEntry(int32_t count);
  void commitEntryTransaction();
  void cancelEntryTransaction();

  /// Without a `type`, the URI's scheme decides. A BitTorrent resource becomes a metaurl.
  void newResourceTransaction(std::optional<std::string_view> type, std::string_view location,
                              int32_t priority);
  void commitResourceTransaction(std::string url);

  /// Only links to torrents are kept.
  void newMetaurlTransaction(std::string_view mediatype, std::string_view name, int32_t priority);
  void commitMetaurlTransaction(std::string url);

  /// Of several checksums the strongest stays, and of equal ones the first.
  void newChecksumTransaction(std::string_view type);
  void commitChecksumTransaction(std::string_view hexDigest);

  /// Sets of piece hashes compete likewise, but only those that cover the file exactly: the
  /// download would take the pieces of any other on trust.
  void newChunkChecksumTransaction(std::string_view type, int32_t pieceLength);
  /// Says which piece the next hash is for. Otherwise it follows those already added.
  void createNewHashOfChunkChecksum(size_t index);
  void addHashOfChunkChecksum(std::string_view hexDigest);
  void commitChunkChecksumTransaction();
  void cancelChunkChecksumTransaction();

  void newSignatureTransaction();
  void commitSignatureTransaction(std::string body);

private:
  struct PendingChunkChecksum {
    std::string hashType;
    int32_t pieceLength = 0;
    /// Piece index and raw digest.
    std::vector<std::pair<size_t, std::string>> hashes;
    size_t nextIndex = 0;
  };

  /// Nothing when the result is no URI.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view url) const;
  void chooseChunkChecksum();

  Metalinker metalinker_;
  std::vector<std::string> errors_;
  std::string baseUri_;

  std::optional<MetalinkEntry> entry_;
  /// They wait for the end of the entry, since its size may come after them.
  std::vector<ChunkChecksum> chunkChecksums_;

  // Each of these exists only inside an entry, from its start tag to its end tag.
  std::optional<MetalinkResource> resource_;
  std::optional<MetalinkMetaurl> metaurl_;
  std::optional<std::string> checksumType_;
  std::optional<PendingChunkChecksum> chunkChecksum_;
  bool signatureBegun_ = false;
};

} // namespace korvo
