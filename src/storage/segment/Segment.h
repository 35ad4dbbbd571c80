#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/bytes.h"

namespace korvo {

class Piece;

/// What one HTTP or FTP connection sees of the piece it writes, front to back.
///
///   getPosition()          getPositionToWrite()
///   | getWrittenLength()   |                       |
///   |<--------------- getLength() ---------------->|
class Segment {
public:
  virtual ~Segment() = default;

  [[nodiscard]] virtual bool complete() const = 0;
  [[nodiscard]] virtual size_t getIndex() const = 0;
  /// The offset of the piece in the download.
  [[nodiscard]] virtual int64_t getPosition() const = 0;
  [[nodiscard]] int64_t getPositionToWrite() const { return getPosition() + getWrittenLength(); }
  /// The piece's own length; 0 when the download's length is unknown.
  [[nodiscard]] virtual int64_t getLength() const = 0;
  /// The download's nominal piece length; 0 when the download's length is unknown.
  [[nodiscard]] virtual int64_t getSegmentLength() const = 0;
  [[nodiscard]] virtual int64_t getWrittenLength() const = 0;
  /// Records more bytes as written, which must not lead past a known length.
  virtual void updateWrittenLength(int64_t bytes) = 0;

  /// These three work on the piece's running digest.
  virtual bool updateHash(int64_t begin, ByteView data) = 0;
  [[nodiscard]] virtual bool isHashCalculated() const = 0;
  [[nodiscard]] virtual std::string getDigest() = 0;

  /// Forgets all progress, the piece's cached data included.
  virtual void clear() = 0;
  [[nodiscard]] virtual const std::shared_ptr<Piece>& getPiece() const = 0;
};

} // namespace korvo
