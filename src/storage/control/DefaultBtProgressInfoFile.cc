/*
 * Turns a download's progress into a control file and back. serialize() writes the fields in a
 * fixed order and load() takes them in the same order through a Reader, so the two must change
 * together. save() skips the write if the digest of the content matches that of the last one
 * written. load() clears the bits that the files on disk are too short to back, then passes the
 * rest to the piece storage, either directly or, if the piece length differs, through
 * changePieceLength().
 */
#include "storage/control/DefaultBtProgressInfoFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/bitfield.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/BufferedFile.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"
#include "storage/piece/piece_ranges.h"

namespace korvo {

namespace {

// Written by serialize(), and the highest version that Reader accepts.
constexpr uint16_t VERSION = 1;
constexpr uint32_t EXTENSION_INFO_HASH = 1;
constexpr size_t INFO_HASH_LENGTH = 20;

// The 4-byte size in front lets the reading side check a field before taking it. An empty field is
// just four zero bytes.
void appendSized(std::string& out, ByteView bytes)
{
  appendBigEndian(out, static_cast<uint32_t>(bytes.size()));
  out += asChars(bytes);
}

/// The bytes of a download that its files are too short to hold.
class AbsentBytes {
public:
  // Measures the files once. The ranges keep the order of `files`, which must ascend by offset for
  // the binary search in dropFrom().
  explicit AbsentBytes(const FileEntries& files)
  {
    for (const auto& entry : files) {
      const File file(entry->getPath());
      // The size of a device says nothing about what was written to it.
      if (const int64_t size = file.size();
          size < entry->getLength() && (file.isFile() || !file.exists())) {
        ranges_.push_back({entry->getOffset() + size, entry->getLastOffset()});
      }
    }
  }

  /// Clears the padding of `bits`, and each bit whose block has an absent byte. The blocks start at
  /// `offset` and span `length` bytes together.
  void dropFrom(MutableByteView bits, int64_t offset, int64_t length, int64_t blockLength)
  {
    const auto blocks = static_cast<size_t>(ceilDiv(length, blockLength));
    // A length of 0 gives an empty view, on which back() must not be called.
    if (blocks == 0) {
      return;
    }
    bits.back() &= bitfield::lastByteMask(blocks);
    // Starts at the first range that ends after `offset`; earlier ones cannot touch these blocks.
    for (auto range = std::ranges::upper_bound(ranges_, offset, {}, &Range::end);
         range != ranges_.end() && range->begin < offset + length; ++range) {
      // With offset 0, length 40000 and blocks of 16384 there are 3 blocks. An absent range from
      // 20000 to 40000 gives first = 20000 / 16384 = 1 and last = 39999 / 16384 = 2, so only block
      // 0 can stay set.
      const int64_t first = std::max<int64_t>(range->begin - offset, 0) / blockLength;
      const int64_t last = (std::min(range->end - offset, length) - 1) / blockLength;
      for (auto block = static_cast<size_t>(first); block <= static_cast<size_t>(last); ++block) {
        // Two short files can share a block. Without this test the second range would flip the
        // cleared bit back on.
        if (bitfield::test(bits, blocks, block)) {
          bitfield::flipBit(bits, block);
          claimed_ = true;
        }
      }
    }
  }

  /// Whether dropFrom() has found a bit set for any of them.
  [[nodiscard]] bool wereClaimed() const noexcept { return claimed_; }

private:
  struct Range {
    int64_t begin;
    // Exclusive, hence the - 1 in dropFrom().
    int64_t end;
  };
  std::vector<Range> ranges_;
  bool claimed_ = false;
};

} // namespace

/// The content of a control file, read front to back. Reading past its end throws.
class DefaultBtProgressInfoFile::Reader {
public:
  // The first two bytes settle the byte order of the rest: 00 01 is version 1 and big-endian, 00
  // 00 is version 0 in host order, and 01 00 reads as 256 and throws.
  explicit Reader(const std::string& filename) : filename_(filename)
  {
    BufferedFile file(filename, IOFile::READ);
    file.transfer(content_);
    rest_ = asMutableBytes(content_);
    const ByteView version = bytes(sizeof VERSION);
    if (loadBigEndian<uint16_t>(version) > VERSION) {
      throw DlAbortEx(fmt("Unsupported ctrl file version: %s", util::toHex(version).c_str()));
    }
    bigEndian_ = loadBigEndian<uint16_t>(version) == VERSION;
  }

  // Returns the next `count` bytes and moves past them: with 10 left, bytes(4) leaves 6. The view
  // points into content_, so it is valid only as long as the Reader, and callers may edit it in
  // place.
  MutableByteView bytes(size_t count)
  {
    if (count > rest_.size()) {
      throw DlAbortEx(fmt("Failed to read from the segment file %s", filename_.c_str()));
    }
    return std::exchange(rest_, rest_.subspan(count)).first(count);
  }

  template <typename T>
  T number()
  {
    const ByteView raw = bytes(sizeof(T));
    T native = 0;
    // Copied because the bytes may not be aligned for T.
    std::memcpy(&native, raw.data(), sizeof native);
    return bigEndian_ ? loadBigEndian<T>(raw) : native;
  }

  // The expected size comes from the lengths passed in, so 10 pieces need 2 bytes. `pieceLength`
  // must not be 0.
  MutableByteView pieceBitfield(int64_t totalLength, int64_t pieceLength)
  {
    const size_t expected =
        bitfield::byteCount(static_cast<size_t>(ceilDiv(totalLength, pieceLength)));
    if (const auto actual = number<uint32_t>(); actual != expected) {
      throw DlAbortEx(fmt("bitfield length mismatch. expected: %d, actual: %d",
                          static_cast<int>(expected), static_cast<int>(actual)));
    }
    return bytes(expected);
  }

  // Checks the piece against the context, so it suits only a file whose piece length equals the
  // download's.
  std::shared_ptr<Piece> inFlightPiece(const DownloadContext& context, AbsentBytes& absent)
  {
    const auto index = number<uint32_t>();
    if (index >= context.getNumPieces()) {
      throw DlAbortEx(fmt("piece index out of range: %u", index));
    }
    const int64_t offset = int64_t{index} * context.getPieceLength();
    const auto length = number<uint32_t>();
    // Only the last piece may be shorter. With a total of 2500000 and pieces of 1048576, piece 2
    // starts at 2097152 and must be 402848 long.
    if (length != std::min<int64_t>(context.getPieceLength(), context.getTotalLength() - offset)) {
      throw DlAbortEx(fmt("piece length out of range: %u", length));
    }
    auto piece = std::make_shared<Piece>(index, length);
    if (const auto actual = number<uint32_t>(); actual != piece->getBitfieldLength()) {
      throw DlAbortEx(fmt("piece bitfield length mismatch. expected: %lu actual: %u",
                          piece->getBitfieldLength(), actual));
    }
    const MutableByteView blocks = bytes(piece->getBitfieldLength());
    // Comes before setBitfield() so that the piece receives the corrected bits.
    absent.dropFrom(blocks, offset, length, Piece::BLOCK_LENGTH);
    piece->setBitfield(blocks);
    piece->setHashType(context.getPieceHashType());
    return piece;
  }

private:
  // The caller's string must outlive the Reader.
  const std::string& filename_;
  std::string content_;
  MutableByteView rest_;
  bool bigEndian_ = true;
};

DefaultBtProgressInfoFile::DefaultBtProgressInfoFile(
    std::shared_ptr<DownloadContext> downloadContext, std::shared_ptr<PieceStorage> pieceStorage,
    const Option& option)
    : downloadContext_(std::move(downloadContext)), pieceStorage_(std::move(pieceStorage)),
      option_(option)
{
  updateFilename();
}

// The digest belongs to the old path. If it stayed, save() would not write unchanged content to
// the new one.
void DefaultBtProgressInfoFile::updateFilename()
{
  filename_ = downloadContext_->getBasePath();
  filename_ += getSuffix();
  lastDigest_.clear();
}

bool DefaultBtProgressInfoFile::exists() const
{
  const bool found = File(filename_).isFile();
  KV_LOG_INFO(found ? _("The segment file %s exists.") : _("The segment file %s does not exist."),
              filename_.c_str());
  return found;
}

void DefaultBtProgressInfoFile::removeFile()
{
  if (exists()) {
    unlink(filename_.c_str());
  }
  // Makes the next save() write the file again, even if the content is the same.
  lastDigest_.clear();
}

std::string DefaultBtProgressInfoFile::serialize() const
{
  // Adds this session's upload to that of earlier runs, so the total carries on across restarts.
  const int64_t uploaded = saturatingAdd(uploadLengthAtStartup_,
                                         downloadContext_->getNetStat().getSessionUploadLength());
  std::string out;
  appendBigEndian(out, VERSION);
  appendBigEndian(out, isTorrentDownload() ? EXTENSION_INFO_HASH : 0U);
  appendSized(out, asBytes(infoHash_));
  appendBigEndian(out, static_cast<uint32_t>(downloadContext_->getPieceLength()));
  appendBigEndian(out, static_cast<uint64_t>(downloadContext_->getTotalLength()));
  appendBigEndian(out, static_cast<uint64_t>(isTorrentDownload() ? uploaded : 0));
  appendSized(out, pieceStorage_->getBitfield());

  const Pieces pieces = pieceStorage_->getInFlightPieces();
  appendBigEndian(out, static_cast<uint32_t>(pieces.size()));
  for (const auto& piece : pieces) {
    appendBigEndian(out, static_cast<uint32_t>(piece->getIndex()));
    appendBigEndian(out, static_cast<uint32_t>(piece->getLength()));
    appendSized(out, piece->getBitfield());
  }
  return out;
}

void DefaultBtProgressInfoFile::save()
{
  const std::string content = serialize();
  std::string digest = message_digest::sha1(content);
  if (digest == lastDigest_) {
    return;
  }
  KV_LOG_INFO(_("Saving the segment file %s"), filename_.c_str());
  if (!util::saveAs(filename_, content, true)) {
    throw DlAbortEx(fmt("Failed to write into the segment file %s", filename_.c_str()));
  }
  KV_LOG_INFO(_("The segment file was saved successfully."));
  // Set only after a successful write, so a failed save is not mistaken for a finished one by the
  // next call.
  lastDigest_ = std::move(digest);
}

void DefaultBtProgressInfoFile::checkInfoHash(Reader& reader) const
{
  // The extension is a row of bytes, whatever the version.
  const auto extension = loadBigEndian<uint32_t>(reader.bytes(sizeof(uint32_t)));
  // Without the flag in the file, or without an info hash to compare with, the stored hash is only
  // skipped.
  const bool check = (extension & EXTENSION_INFO_HASH) != 0 && isTorrentDownload();
  if (check) {
    KV_LOG_DEBUG("InfoHash checking enabled.");
  }
  const auto length = reader.number<uint32_t>();
  // More than 20 bytes are refused in either case; fewer pass only when nothing is compared.
  if (length > INFO_HASH_LENGTH || (check && length != INFO_HASH_LENGTH)) {
    throw DlAbortEx(fmt("Invalid info hash length: %d", static_cast<int>(length)));
  }
  // The bytes are taken even when unchecked, which leaves the reader at the piece length.
  if (const std::string_view infoHash = asChars(reader.bytes(length));
      check && infoHash != infoHash_) {
    throw DlAbortEx(fmt("info hash mismatch. expected: %s, actual: %s",
                        util::toHex(infoHash_).c_str(), util::toHex(infoHash).c_str()));
  }
}

// pieceStorage_ changes only after the fields it depends on have been read and checked, so a
// damaged file leaves it as it was.
void DefaultBtProgressInfoFile::load()
{
  KV_LOG_INFO(_("Loading the segment file %s."), filename_.c_str());
  Reader reader(filename_);
  checkInfoHash(reader);

  const int64_t pieceLength = reader.number<uint32_t>();
  // Zero would become a divisor in pieceBitfield().
  if (pieceLength == 0) {
    throw DlAbortEx("piece length must not be 0");
  }
  if (pieceLength > INT32_MAX) {
    throw DlAbortEx(fmt("piece length out of range: %u", static_cast<uint32_t>(pieceLength)));
  }
  // A value above INT64_MAX turns negative here and so fails the comparison below.
  const auto totalLength = static_cast<int64_t>(reader.number<uint64_t>());
  if (totalLength != downloadContext_->getTotalLength()) {
    throw DlAbortEx(fmt("total length mismatch. expected: %ld, actual: %ld",
                        downloadContext_->getTotalLength(), totalLength));
  }
  uploadLengthAtStartup_ = saturatingCast<int64_t>(reader.number<uint64_t>());

  AbsentBytes absent(downloadContext_->getFileEntries());
  const MutableByteView completed = reader.pieceBitfield(totalLength, pieceLength);
  // Uses the piece length from the file, since these bits are laid out by it.
  absent.dropFrom(completed, 0, totalLength, pieceLength);
  const auto numInFlight = reader.number<uint32_t>();

  if (pieceLength == downloadContext_->getPieceLength()) {
    Pieces inFlight;
    // A count that is too high ends in the Reader's exception once the bytes run out; no memory is
    // reserved for it beforehand.
    while (inFlight.size() < numInFlight) {
      inFlight.push_back(reader.inFlightPiece(*downloadContext_, absent));
    }
    pieceStorage_->setBitfield(completed);
    pieceStorage_->addInFlightPiece(inFlight);
  } else {
    // Pieces in flight are not carried over to another piece length. Their count only tells
    // changePieceLength() that there is progress to lose.
    BitfieldMan saved(static_cast<int32_t>(pieceLength), totalLength);
    saved.setBitfield(completed);
    changePieceLength(saved, numInFlight > 0);
  }
  KV_LOG_INFO(_("The segment file was loaded successfully."));
  if (absent.wereClaimed()) {
    // Once the files have grown again, their size no longer gives the false claims away.
    lastDigest_.clear();
    // Has to follow the calls that fill pieceStorage_, because serialize() takes the corrected
    // bits from there.
    save();
  }
}

void DefaultBtProgressInfoFile::changePieceLength(const BitfieldMan& saved, bool hasInFlightPieces)
{
  // With nothing completed and nothing in flight no progress is at stake, so the change needs no
  // permission.
  if ((saved.getCompletedLength() > 0 || hasInFlightPieces) &&
      !option_.getAsBool(PREF_ALLOW_PIECE_LENGTH_CHANGE)) {
    throw DownloadFailureException(
        "WARNING: Detected a change in piece length. You can proceed with "
        "--allow-piece-length-change=true, but you may lose some download progress.",
        error_code::PIECE_LENGTH_CHANGED);
  }
  BitfieldMan converted(downloadContext_->getPieceLength(), saved.getTotalLength());
  util::convertBitfield(converted, saved);
  pieceStorage_->setBitfield(converted.getBitfield());
}

} // namespace korvo
