/*
 * Inflates compressed data with zlib and hands the output to the delegate one buffer at a time.
 * transform() moves between inflating a member and looking for the magic number of the next, for
 * which init() sets up a new z_stream. The first init() must come before transform(), which uses
 * the stream without a check.
 */
#include "http/filter/GZipDecodingStreamFilter.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

constexpr std::array<uint8_t, 2> GZIP_MAGIC{0x1f, 0x8b};
/// The largest window, plus zlib's flag to accept either header.
constexpr int WINDOW_BITS = MAX_WBITS + 32;
constexpr uInt OUTPUT_BUFFER_SIZE = 16_KiB;

} // namespace

void GZipDecodingStreamFilter::StreamDeleter::operator()(z_stream* stream) const noexcept
{
  // inflateEnd() frees what zlib allocated behind the stream, so it has to run before the struct
  // goes.
  inflateEnd(stream);
  std::default_delete<z_stream>()(stream);
}

void GZipDecodingStreamFilter::init()
{
  state_ = State::IN_MEMBER;
  // A plain unique_ptr holds the struct until zlib has accepted it, so a failed start does not
  // reach inflateEnd(). Value-initialization nulls the allocator fields, which selects zlib's
  // default allocators.
  auto stream = std::make_unique<z_stream>();
  if (inflateInit2(stream.get(), WINDOW_BITS) != Z_OK) {
    throw DlAbortEx("Initializing z_stream failed.");
  }
  stream_.reset(stream.release());
}

size_t GZipDecodingStreamFilter::transform(BinaryStream* out, Segment* segment, ByteView data)
{
  bytesProcessed_ = data.size();
  size_t written = 0;
  while (!data.empty() && state_ != State::TRAILING_BYTES) {
    if (state_ == State::IN_MEMBER) {
      written += inflateMember(out, segment, data);
      continue;
    }
    // The magic number of a further member may arrive in two reads.
    const uint8_t byte = data.front();
    data = data.subspan(1);
    if (state_ == State::AFTER_MEMBER && byte == GZIP_MAGIC[0]) {
      state_ = State::AFTER_FIRST_MAGIC_BYTE;
    } else if (state_ == State::AFTER_FIRST_MAGIC_BYTE && byte == GZIP_MAGIC[1]) {
      init();
      // Both magic bytes are already taken from the input, the first perhaps in an earlier call,
      // so the new stream gets them from the constant.
      ByteView magic = GZIP_MAGIC;
      inflateMember(out, segment, magic);
    } else {
      state_ = State::TRAILING_BYTES;
    }
  }
  return written;
}

size_t GZipDecodingStreamFilter::inflateMember(BinaryStream* out, Segment* segment, ByteView& input)
{
  z_stream& stream = *stream_;
  stream.next_in = input.data();
  // zlib counts input in uInt. A longer input is cut here, and the loop in transform() comes back
  // for the rest.
  stream.avail_in = saturatingCast<uInt>(input.size());
  std::array<uint8_t, OUTPUT_BUFFER_SIZE> buffer;
  size_t written = 0;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = OUTPUT_BUFFER_SIZE;
    // Z_BUF_ERROR only says that no progress was possible, as when the last round filled the
    // buffer exactly and no input is left.
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      state_ = State::AFTER_MEMBER;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      throw DlAbortEx(fmt("libz::inflate() failed. cause:%s",
                          stream.msg != nullptr ? stream.msg : zError(status)));
    }
    written += getDelegate()->transform(out, segment, ByteView(buffer.data(), stream.next_out));
  } while (stream.avail_out == 0 && state_ == State::IN_MEMBER);
  input = input.subspan(static_cast<size_t>(stream.next_in - input.data()));
  return written;
}

bool GZipDecodingStreamFilter::finished() const
{
  return state_ != State::IN_MEMBER && getDelegate()->finished();
}

} // namespace korvo
