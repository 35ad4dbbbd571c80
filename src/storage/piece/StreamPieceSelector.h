#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace korvo {

class BitfieldMan;

/// Chooses the piece at which a new HTTP or FTP connection starts.
class StreamPieceSelector {
public:
  /// `pieces` must outlive the selector.
  explicit StreamPieceSelector(const BitfieldMan& pieces) : pieces_(pieces) {}
  virtual ~StreamPieceSelector() = default;

  [[nodiscard]] virtual std::optional<size_t> select(int64_t minSplitSize,
                                                     ByteView ignoreBitfield) const = 0;
  /// A check has just established which pieces are present.
  virtual void onBitfieldInit() {}

protected:
  [[nodiscard]] const BitfieldMan& pieces() const noexcept { return pieces_; }

private:
  const BitfieldMan& pieces_;
};

/// Spreads the connections over the file, so that as few as possible have to be opened.
class DefaultStreamPieceSelector final : public StreamPieceSelector {
public:
  using StreamPieceSelector::StreamPieceSelector;

  [[nodiscard]] std::optional<size_t> select(int64_t minSplitSize,
                                             ByteView ignoreBitfield) const override;
};

/// The lowest piece that can be started, for playing a file while it downloads.
class InorderStreamPieceSelector final : public StreamPieceSelector {
public:
  using StreamPieceSelector::StreamPieceSelector;

  [[nodiscard]] std::optional<size_t> select(int64_t minSplitSize,
                                             ByteView ignoreBitfield) const override;
};

/// In order from a random piece on.
class RandomStreamPieceSelector final : public StreamPieceSelector {
public:
  using StreamPieceSelector::StreamPieceSelector;

  [[nodiscard]] std::optional<size_t> select(int64_t minSplitSize,
                                             ByteView ignoreBitfield) const override;
};

/// From the first missing piece on, with gaps that grow by the factor `base`.
class GeomStreamPieceSelector final : public StreamPieceSelector {
public:
  GeomStreamPieceSelector(const BitfieldMan& pieces, double base)
      : StreamPieceSelector(pieces), base_(base)
  {}

  [[nodiscard]] std::optional<size_t> select(int64_t minSplitSize,
                                             ByteView ignoreBitfield) const override;
  void onBitfieldInit() override;

private:
  double base_;
  size_t offsetIndex_ = 0;
};

} // namespace korvo
