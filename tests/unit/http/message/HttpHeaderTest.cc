/*
 * Tests the header object and the incremental parser that fills it. The first tests put single
 * fields in by hand and check how ranges, persistence and list tokens are derived from them. The
 * later ones feed text to the processor, which keeps its state between calls, reports how much of
 * each piece it used, and hands over the header once the head is complete.
 */
#include "http/message/HttpHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/containers/Range.h"
#include "http/message/HttpHeaderProcessor.h"

namespace korvo {
namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

HttpHeader headerWith(HttpHeader::InterestingHeader id, std::string_view value)
{
  HttpHeader header;
  header.put(id, std::string(value));
  return header;
}

TEST(HttpHeader, ReadsContentRange)
{
  // An unknown total or a missing one gives an empty range, not an error, and the unit before the
  // numbers may be absent.
  const std::pair<std::string_view, Range> cases[] = {
      {"bytes 100-199/200", {100, 199, 200}},
      {"bytes=100-199/200", {100, 199, 200}},
      {"100-199/200", {100, 199, 200}},
      {"bytes \t 5000000000-5000000001/6000000000", {5000000000, 5000000001, 6000000000}},
      {"bytes */1000", {}},
      {"bytes 0-99/*", {}},
      {"bytes 0-99", {}},
      {"bytes 0-99/", {}},
  };
  for (const auto& [value, range] : cases) {
    HttpHeader header = headerWith(HttpHeader::CONTENT_RANGE, value);
    header.put(HttpHeader::CONTENT_LENGTH, "7");
    EXPECT_EQ(header.getRange(), range) << value;
  }
  // A length of 1000 makes 999 the last byte. A length of 0 has no last byte, so the range stays
  // empty.
  EXPECT_EQ(headerWith(HttpHeader::CONTENT_LENGTH, "1000").getRange(), (Range{0, 999, 1000}));
  EXPECT_EQ(headerWith(HttpHeader::CONTENT_LENGTH, "0").getRange(), Range{});
}

TEST(HttpHeader, RefusesMalformedNumbers)
{
  // The last total does not fit into 64 bits. It is refused like a stray letter, whereas the
  // missing totals above are accepted.
  for (const auto* value : {"bytes 100-x/200", "bytes -1-5/10", "bytes 0-5/99999999999999999999"}) {
    EXPECT_THROW((void)headerWith(HttpHeader::CONTENT_RANGE, value).getRange(), DlAbortEx) << value;
  }
  for (const auto* value : {"-5", "12ab", ""}) {
    EXPECT_THROW((void)headerWith(HttpHeader::CONTENT_LENGTH, value).getRange(), DlAbortEx)
        << value;
  }
}

TEST(HttpHeader, KeepAliveDependsOnTheVersionAndTheWholeConnectionValue)
{
  // HTTP/1.1 persists unless told to close, and HTTP/1.0 closes unless told to stay. Case does not
  // matter, but the value is compared as a whole, so a list that merely contains keep-alive does
  // not keep a 1.0 connection open.
  const std::tuple<std::string, std::string_view, bool> cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Close", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Keep-Alive", true},
      {"HTTP/1.0", "keep-alive, Upgrade", false},
  };
  for (const auto& [version, connection, expected] : cases) {
    HttpHeader header = headerWith(HttpHeader::CONNECTION, connection);
    header.setVersion(version);
    EXPECT_EQ(header.isKeepAlive(), expected) << version << connection;
  }
}

TEST(HttpHeader, FindsWholeTokensInLists)
{
  const HttpHeader header = headerWith(HttpHeader::CONNECTION, "keep-alive, Upgrade");
  EXPECT_TRUE(header.fieldContains(HttpHeader::CONNECTION, "upgrade"));
  // "grade" is part of the text "Upgrade" but is no token of the list.
  EXPECT_FALSE(header.fieldContains(HttpHeader::CONNECTION, "grade"));
}

TEST(HttpHeaderProcessor, ParsesAResponseHoweverItIsCut)
{
  // Line ends may be LF alone, and blanks around a field value are trimmed, while the one after
  // the reason phrase stays. A folded line loses its line break and one blank, so "a", "\tb" and "
  // c" join to "ab c".
  const std::string head = "HTTP/1.1  200  All right \r\nCONTENT-length:  12 \nX-Other: x\r\n"
                           "Set-Cookie: a\r\n\tb\r\n  c\r\nSet-Cookie:\r\n\r\n";
  const std::string input = head + "body";
  HttpHeaderProcessor processor(HttpHeaderProcessor::CLIENT_PARSER);
  for (const size_t step : {1U, 2U, 7U, 1000U}) {
    // The processor is reused, so the state of the previous head has to go before the next one
    // starts.
    processor.clear();
    size_t consumed = 0;
    // The count is added after each call, including the one that completes the head. With a step
    // of 1000 that call also sees "body" but must not count it as processed.
    for (bool complete = false; !complete; consumed += processor.getLastBytesProcessed()) {
      complete = processor.parse(std::string_view(input).substr(consumed, step));
    }
    EXPECT_EQ(consumed, head.size());
    EXPECT_EQ(processor.getHeaderString(), head);
    const auto header = processor.getResult();
    EXPECT_EQ(header->getVersion(), "HTTP/1.1");
    EXPECT_EQ(header->getStatusCode(), 200);
    EXPECT_EQ(header->getReasonPhrase(), "All right ");
    EXPECT_EQ(header->find(HttpHeader::CONTENT_LENGTH), "12");
    EXPECT_THAT(header->findAll(HttpHeader::SET_COOKIE), ElementsAre("ab c", ""));
  }
}

TEST(HttpHeaderProcessor, ParsesARequestAndLetsTransferEncodingOverrideLengths)
{
  HttpHeaderProcessor processor(HttpHeaderProcessor::SERVER_PARSER);
  // Content-Range: 0-2/3 would be a valid range by itself, so the empty result below shows that
  // both it and the length were discarded.
  ASSERT_TRUE(processor.parse("POST /a?b=c HTTP/1.0\r\nContent-Length: 3\r\n"
                              "Transfer-Encoding: chunked\r\nContent-Range: 0-2/3\r\n\r\n"));
  const auto header = processor.getResult();
  EXPECT_EQ(header->getMethod(), "POST");
  EXPECT_EQ(header->getRequestPath(), "/a?b=c");
  EXPECT_EQ(header->getVersion(), "HTTP/1.0");
  EXPECT_EQ(header->getRange(), Range{});
}

TEST(HttpHeaderProcessor, NamesEachFault)
{
  constexpr auto SERVER = HttpHeaderProcessor::SERVER_PARSER;
  constexpr auto CLIENT = HttpHeaderProcessor::CLIENT_PARSER;
  const std::string ok = "HTTP/1.1 200\r\n";
  // No input here completes a head, so each fault has to be raised from the bytes seen so far. A
  // status code needs exactly three digits and starts at 100, which rules out 099 and 1000. The
  // field name of 1025 bytes and the Link value of 8193 bytes exceed their limits.
  const std::tuple<HttpHeaderProcessor::ParserMode, std::string, const char*> cases[] = {
      {SERVER, "\r\nGET", "Bad Request-Line: missing method"},
      {SERVER, "GET \r\n", "Bad Request-Line: missing request-target"},
      {SERVER, "GET /\r\n", "Bad Request-Line: missing HTTP-version"},
      {SERVER, "GET / HTTP/1.1 \r\n", "Bad Request-Line: LWS after HTTP-version"},
      {CLIENT, " HTTP/1.1", "Bad Status-Line: missing HTTP-version"},
      {CLIENT, "HTTP/1.1 \n", "Bad Status-Line: missing status-code"},
      {CLIENT, "HTTP/1.1 099 ", "Bad status code: bad status-code"},
      {CLIENT, "HTTP/1.1 1000 ", "Bad status code: bad status-code"},
      {CLIENT, "HTTP/1.1 2x0\n", "Bad status code: bad status-code"},
      {CLIENT, ok + "A: b\rc", "Bad HTTP header: missing LF"},
      {CLIENT, ok + " A: b", "Bad HTTP header: field name starts with LWS"},
      {CLIENT, ok + ": b", "Bad HTTP header: field name starts with ':'"},
      {CLIENT, ok + "A : b", "Bad HTTP header: missing ':'"},
      {CLIENT, ok + "\rx", "Bad HTTP header: missing LF at the end of the header"},
      {CLIENT, ok + std::string(1025, 'n'), "Too large HTTP header"},
      {CLIENT, ok + "Link: " + std::string(8193, 'v'), "Too large HTTP header"},
  };
  for (const auto& [mode, input, error] : cases) {
    HttpHeaderProcessor processor(mode);
    const std::string_view text = input;
    EXPECT_THAT([&] { processor.parse(text); }, ThrowsMessage<DlAbortEx>(StrEq(error)));
  }
}

TEST(HttpHeaderProcessor, BoundsTheWholeHeadEvenWhenItsFieldsAreDropped)
{
  HttpHeaderProcessor processor(HttpHeaderProcessor::CLIENT_PARSER);
  const std::string start = "HTTP/1.1 200 OK\r\nX-Unread: ";
  EXPECT_FALSE(processor.parse(start));
  // Fills the head to exactly 1 MiB, which is still accepted; the next byte is too many. The value
  // is far longer than the 8193 bytes refused for Link above, but an unknown field is not stored,
  // so just the total counts.
  EXPECT_FALSE(processor.parse(std::string(1_MiB - start.size(), 'x')));
  EXPECT_THROW(processor.parse("x"), DlAbortEx);
}

} // namespace
} // namespace korvo
