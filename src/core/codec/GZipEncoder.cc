/*
 * Feeds bytes through a zlib deflate stream and collects the compressed output in a string. Both
 * write() and str() go through encode(), which drains the stream after each piece of input; str()
 * passes Z_FINISH, which ends the member.
 */
#include "core/codec/GZipEncoder.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/bytes.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

/// The largest window, and 16 more for a gzip header and trailer.
constexpr int WINDOW_BITS = MAX_WBITS + 16;
constexpr int MEMORY_LEVEL = 9;
constexpr size_t OUTPUT_BLOCK = 4096;

} // namespace

// make_unique zeroes the z_stream, and its null allocator fields tell zlib to use its own
// allocation functions.
GZipEncoder::GZipEncoder() : stream_(std::make_unique<z_stream>())
{
  if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, WINDOW_BITS, MEMORY_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw DlAbortEx("Initializing z_stream failed.");
  }
}

GZipEncoder::~GZipEncoder()
{
  deflateEnd(stream_.get());
}

GZipEncoder& GZipEncoder::write(std::string_view bytes)
{
  while (!bytes.empty()) {
    // zlib counts input in uInt. Where that has 32 bits, 5 GiB goes in as 4294967295 bytes and
    // then 1073741825.
    const auto length = saturatingCast<uInt>(bytes.size());
    encode(bytes.substr(0, length), Z_NO_FLUSH);
    bytes.remove_prefix(length);
  }
  return *this;
}

GZipEncoder& GZipEncoder::operator<<(int64_t number)
{
  return write(std::to_string(number));
}

const std::string& GZipEncoder::str()
{
  encode({}, Z_FINISH);
  return output_;
}

void GZipEncoder::encode(std::string_view bytes, int flush)
{
  stream_->next_in = asBytes(bytes).data();
  stream_->avail_in = static_cast<uInt>(bytes.size());
  std::array<uint8_t, OUTPUT_BLOCK> block{};
  do {
    stream_->next_out = block.data();
    stream_->avail_out = block.size();
    // Z_BUF_ERROR is no failure here: it comes when the previous pass filled the block exactly and
    // nothing is left.
    if (deflate(stream_.get(), flush) == Z_STREAM_ERROR) {
      throw DlAbortEx(fmt("libz::deflate() failed. cause:%s",
                          stream_->msg != nullptr ? stream_->msg : zError(Z_STREAM_ERROR)));
    }
    output_ += asChars(ByteView(block).first(block.size() - stream_->avail_out));
  } while (stream_->avail_out == 0);
}

} // namespace korvo
