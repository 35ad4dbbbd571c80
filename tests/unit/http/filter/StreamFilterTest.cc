/*
 * Drives chains of body filters with short inputs and checks both the text that comes out and the
 * bytes left unread. A chain is built from the inside out: sink() or gzip() makes the inner part,
 * and a length or chunk filter may be put around it. feed() pushes the input through, and the
 * result lands in the fixture's output_, which outlives the chain.
 */
#define ZLIB_CONST
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/Exception.h"
#include "http/filter/BodyLengthStreamFilter.h"
#include "http/filter/ChunkedDecodingStreamFilter.h"
#include "http/filter/GZipDecodingStreamFilter.h"

namespace korvo {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// Ends a chain by appending what it receives to a string owned elsewhere. It takes every byte and
// always reports itself finished, so the filters in front of it alone decide when the chain is
// done.
class StringSink final : public StreamFilter {
public:
  explicit StringSink(std::string& text) : text_(text) {}
  void init() override {}
  void release() override {}
  size_t transform(BinaryStream* /*out*/, Segment* /*segment*/, ByteView data) override
  {
    text_ += asChars(data);
    return processed_ = data.size();
  }
  [[nodiscard]] size_t getBytesProcessed() const override { return processed_; }
  [[nodiscard]] bool finished() const override { return true; }
  [[nodiscard]] std::string_view getName() const override { return "StringSink"; }

private:
  std::string& text_;
  size_t processed_ = 0;
};

// zlib reads the format from the window bits: adding 16 selects a gzip wrapper, and a negative
// value selects deflate data without a header.
constexpr int GZIP = MAX_WBITS + 16;
constexpr int ZLIB = MAX_WBITS;
constexpr int RAW = -MAX_WBITS;

std::string compressed(std::string_view text, int format = GZIP)
{
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, format, 8, Z_DEFAULT_STRATEGY);
  // deflateBound leaves enough room for one Z_FINISH call to write everything; the surplus is cut
  // off afterwards.
  std::string out(deflateBound(&stream, text.size()), '\0');
  // Assigning a pointer to const works because ZLIB_CONST is defined before zlib.h is included.
  stream.next_in = asBytes(text).data();
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = asMutableBytes(out).data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

class StreamFilterTest : public testing::Test {
protected:
  std::unique_ptr<StreamFilter> sink()
  {
    // Each new chain starts with empty text, so the loops can compare output_ without clearing it
    // themselves.
    output_.clear();
    return std::make_unique<StringSink>(output_);
  }

  std::unique_ptr<StreamFilter> gzip()
  {
    auto filter = std::make_unique<GZipDecodingStreamFilter>(sink());
    filter->init();
    return filter;
  }

  /// Feeds `input` in pieces until the chain has finished, and returns what it has left.
  static std::string feed(StreamFilter& filter, std::string_view input, size_t step = SIZE_MAX)
  {
    while (!input.empty() && !filter.finished()) {
      filter.transform(nullptr, nullptr, asBytes(input.substr(0, step)));
      // A filter may take less than it was offered. One that took nothing, yet neither finished
      // nor threw, would keep this loop running for ever.
      input.remove_prefix(filter.getBytesProcessed());
    }
    return std::string(input);
  }

  std::string output_;
};

TEST_F(StreamFilterTest, ChunksAreJoinedAndWhatFollowsIsLeft)
{
  for (const size_t step : {1U, 3U, 1000U}) {
    ChunkedDecodingStreamFilter filter(sink());
    // 00A is hexadecimal for 10, the length of "0123\r\n6789", so the line break inside it is
    // data. The extension after the semicolon and the trailer are dropped.
    EXPECT_EQ(feed(filter, "4;a=b\r\nabcd\r\n00A\r\n0123\r\n6789\r\n0\r\nA: b\r\n\r\nXYZ", step),
              "XYZ");
    EXPECT_EQ(output_, "abcd0123\r\n6789");
  }
}

TEST_F(StreamFilterTest, MalformedChunksAreRefused)
{
  // 8000000000000000 is 2^63, one more than int64_t can hold, and is refused before the line ends.
  const std::pair<std::string_view, const char*> cases[] = {
      {"\r\n", "not hex string"},
      {"4 \r\n", "not hex string"},
      {"8000000000000000", "Too big chunk size"},
      {"4\rx", "missing LF at the end of chunk size"},
      {"4\r\nabcdX", "missing CR at the end of chunk"},
      {"4\r\nabcd\rX", "missing LF at the end of chunk"},
      {"0\r\nA\rX", "missing LF at the end of trailer"},
      {"0\r\n\rX", "missing LF at the end of chunks"},
  };
  for (const auto& c : cases) {
    ChunkedDecodingStreamFilter filter(sink());
    EXPECT_THAT([&] { feed(filter, c.first); }, ThrowsMessage<DlAbortEx>(HasSubstr(c.second)));
  }
}

TEST_F(StreamFilterTest, EveryGzipMemberOfABodyIsInflatedAndOtherBytesAreIgnored)
{
  const std::string large(48_KiB, 'x');
  // The 48 KiB run shrinks to far fewer bytes, so a little input yields much output. A lone 0x1f
  // could begin another gzip header but does not count as a cut member, and after junk even a
  // whole member is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {compressed(large), large},
      {compressed("zlib", ZLIB), "zlib"},
      {compressed(large) + compressed("") + compressed("end"), large + "end"},
      {compressed("one") + "\x1f", "one"},
      {compressed("one") + "junk" + compressed("two"), "one"},
  };
  for (const auto& [body, text] : cases) {
    for (const size_t step : {size_t{1}, SIZE_MAX}) {
      BodyLengthStreamFilter filter(std::ssize(body), gzip());
      EXPECT_EQ(feed(filter, body + "next", step), "next");
      EXPECT_EQ(output_, text);
    }
  }
}

TEST_F(StreamFilterTest, ABodyThatEndsInsideAGzipMemberIsRetried)
{
  const std::string member = compressed("some text");
  // Fifteen bytes reach past the 10-byte gzip header into the compressed data, first of the only
  // member and then of a second one.
  for (const std::string& body : {member.substr(0, 15), member + member.substr(0, 15)}) {
    BodyLengthStreamFilter counted(std::ssize(body), gzip());
    EXPECT_THROW(feed(counted, body), DlRetryEx);

    BodyLengthStreamFilter untilClose(std::nullopt, gzip());
    // Without a length nothing throws; a cut body shows itself by the chain staying unfinished
    // after the stream ends.
    feed(untilClose, body);
    untilClose.onEndOfStream();
    EXPECT_FALSE(untilClose.finished());
  }
  ChunkedDecodingStreamFilter chunked(gzip());
  // f is hexadecimal for 15, the size of the cut member.
  EXPECT_THROW(feed(chunked, "f\r\n" + member.substr(0, 15) + "\r\n0\r\n\r\n"), DlRetryEx);
}

TEST_F(StreamFilterTest, OnlyABodyWithoutALengthEndsWithTheConnection)
{
  // Three bytes arrive in both cases, so the body with length 4 still lacks one when the
  // connection ends.
  for (const auto length : {std::optional<int64_t>(), std::optional<int64_t>(4)}) {
    BodyLengthStreamFilter filter(length, sink());
    feed(filter, "abc");
    EXPECT_FALSE(filter.finished());
    filter.onEndOfStream();
    EXPECT_EQ(filter.finished(), !length);
  }
}

TEST_F(StreamFilterTest, HeaderlessDeflateIsRefused)
{
  EXPECT_THROW(feed(*gzip(), compressed("some text", RAW)), DlAbortEx);
}

} // namespace
} // namespace korvo
