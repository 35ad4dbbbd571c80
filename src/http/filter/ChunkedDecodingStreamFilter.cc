/*
 * Decodes the chunked coding as a state machine. transform() gives each framing byte to next(),
 * and passes the data between them to the delegate as views into the input. The state, and the
 * count that serves first as chunk size and then as data left, survive between calls, so the input
 * may be cut at any byte.
 */
#include "http/filter/ChunkedDecodingStreamFilter.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/text/coding.h"
#include "engine/connection/failure_texts.h"

namespace korvo {

namespace {

/// One more digit behind a size as large as this would not fit 63 bits.
constexpr uint64_t SIZE_LIMIT = uint64_t{1} << 59U;

void expect(char byte, char wanted, const char* error)
{
  if (byte != wanted) {
    throw DlAbortEx(error);
  }
}

} // namespace

size_t ChunkedDecodingStreamFilter::transform(BinaryStream* out, Segment* segment, ByteView data)
{
  bytesProcessed_ = 0;
  size_t written = 0;
  while (bytesProcessed_ < data.size() && state_ != State::COMPLETE) {
    if (state_ != State::DATA) {
      // The byte is counted before next() judges it. After the final LF the state is COMPLETE and
      // the loop ends, so later bytes are not counted.
      state_ = next(static_cast<char>(data[bytesProcessed_++]));
      continue;
    }
    const size_t length = std::min<uint64_t>(remaining_, data.size() - bytesProcessed_);
    written += getDelegate()->transform(out, segment, data.subspan(bytesProcessed_, length));
    bytesProcessed_ += length;
    remaining_ -= length;
    if (remaining_ == 0) {
      state_ = State::DATA_CR;
    }
  }
  if (state_ == State::COMPLETE && !getDelegate()->finished()) {
    throw DlRetryEx(failure_texts::unexpectedEof());
  }
  return written;
}

bool ChunkedDecodingStreamFilter::finished() const
{
  return state_ == State::COMPLETE && getDelegate()->finished();
}

ChunkedDecodingStreamFilter::State ChunkedDecodingStreamFilter::next(char byte)
{
  switch (state_) {
  case State::SIZE:
    // Only SIZE accepts an end of the size. SIZE_START goes straight to addSizeDigit(), so a chunk
    // line without a digit is refused.
    if (byte == ';' || byte == '\r') {
      return byte == ';' ? State::EXTENSION : State::SIZE_LF;
    }
    [[fallthrough]];
  case State::SIZE_START:
    addSizeDigit(byte);
    return State::SIZE;
  case State::EXTENSION:
    return byte == '\r' ? State::SIZE_LF : State::EXTENSION;
  case State::SIZE_LF:
    expect(byte, '\n', "Bad chunk encoding: missing LF at the end of chunk size");
    // A size of 0 marks the last chunk, which has no data; "000" counts as well.
    return remaining_ == 0 ? State::TRAILER_START : State::DATA;
  case State::DATA_CR:
    expect(byte, '\r', "Bad chunk encoding: missing CR at the end of chunk");
    return State::DATA_LF;
  case State::DATA_LF:
    expect(byte, '\n', "Bad chunk encoding: missing LF at the end of chunk");
    return State::SIZE_START;
  case State::TRAILER_START:
    // A CR at the start of a line is the empty line that ends the body; any other byte opens a
    // trailer line, skipped up to its CR.
    return byte == '\r' ? State::FINAL_LF : State::TRAILER;
  case State::TRAILER:
    return byte == '\r' ? State::TRAILER_LF : State::TRAILER;
  case State::TRAILER_LF:
    expect(byte, '\n', "Bad chunk encoding: missing LF at the end of trailer");
    return State::TRAILER_START;
  case State::FINAL_LF:
    expect(byte, '\n', "Bad chunk encoding: missing LF at the end of chunks");
    return State::COMPLETE;
  case State::DATA:
  case State::COMPLETE:
    break;
  }
  return state_;
}

void ChunkedDecodingStreamFilter::addSizeDigit(char digit)
{
  const unsigned value = util::hexCharToUInt(digit);
  if (value == util::NOT_HEX) {
    throw DlAbortEx("Bad chunk size: not hex string");
  }
  // Tested before the multiplication, so the largest size that gets through is 2^63 - 1.
  if (remaining_ >= SIZE_LIMIT) {
    throw DlAbortEx("Too big chunk size");
  }
  // `remaining_` is 0 when a size begins, as the previous chunk ran down to 0. "1a" gives 1, then
  // 1 * 16 + 10 = 26.
  remaining_ = remaining_ * 16 + value;
}

} // namespace korvo
