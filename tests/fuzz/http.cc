// An HTTP message: its head, the fields that have a syntax of their own, and its body.

#include "core/containers/Range.h"
#include "core/io/paths.h"
#include "core/text/content_disposition.h"
#include "core/time/Time.h"
#include "fuzz.h"
#include "http/cookie/CookieStorage.h"
#include "http/filter/ChunkedDecodingStreamFilter.h"
#include "http/filter/GZipDecodingStreamFilter.h"
#include "http/filter/NullSinkStreamFilter.h"
#include "http/message/HttpHeader.h"
#include "http/message/HttpHeaderProcessor.h"

namespace korvo::fuzz {

namespace {

/// Takes the head off the input. Empty when it is malformed or incomplete.
std::unique_ptr<HttpHeader> takeHead(std::string_view& input, size_t chunkSize)
{
  HttpHeaderProcessor processor(input.starts_with("HTTP") ? HttpHeaderProcessor::CLIENT_PARSER
                                                          : HttpHeaderProcessor::SERVER_PARSER);
  bool complete = false;
  // A refusal leaves `complete` false, so malformed and unfinished heads both end as null.
  accepts([&] {
    while (!complete && !input.empty()) {
      complete = processor.parse(input.substr(0, chunkSize));
      // Removes just what the parser consumed, so body bytes that came in the same chunk stay in
      // `input`.
      input.remove_prefix(processor.getLastBytesProcessed());
    }
  });
  return complete ? processor.getResult() : nullptr;
}

void readFields(const HttpHeader& head)
{
  accepts([&] { require(head.getRange().getContentLength() >= 0); });
  static_cast<void>(Time::parseHTTPDate(head.find(HttpHeader::LAST_MODIFIED)));

  for (const bool utf8 : {false, true}) {
    const std::string name =
        util::getContentDispositionFilename(head.find(HttpHeader::CONTENT_DISPOSITION), utf8);
    require(name.empty() || staysInside(util::applyDir("/d", name), "/d"));
  }

  CookieStorage cookies;
  for (const std::string& field : head.findAll(HttpHeader::SET_COOKIE)) {
    cookies.parseAndStore(field, "www.example.org", "/", 1);
  }
  static_cast<void>(cookies.criteriaFind("www.example.org", "/a/b", 1, true));
  require(cookies.criteriaFind("example.net", "/", 1, true).empty());
}

// Builds the filter chain from the inside out: the sink, then gzip, then chunked decoding. Body
// bytes thus lose their chunk framing before they are decompressed. The presence of a header field
// is enough to add its filter; the value is not looked at.
void readBody(const HttpHeader& head, std::string_view body, size_t chunkSize)
{
  std::unique_ptr<StreamFilter> filter = std::make_unique<NullSinkStreamFilter>();
  if (head.defined(HttpHeader::CONTENT_ENCODING)) {
    filter = std::make_unique<GZipDecodingStreamFilter>(std::move(filter));
    filter->init();
  }
  if (head.defined(HttpHeader::TRANSFER_ENCODING)) {
    filter = std::make_unique<ChunkedDecodingStreamFilter>(std::move(filter));
    filter->init();
  }
  // The body runs at least once, so the filters see an empty body too. Stopping when nothing was
  // consumed keeps a filter that takes no more input from looping forever.
  do {
    filter->transform(nullptr, nullptr, asBytes(body.substr(0, chunkSize)));
    require(filter->getBytesProcessed() <= std::min(chunkSize, body.size()));
    body.remove_prefix(filter->getBytesProcessed());
  } while (!body.empty() && filter->getBytesProcessed() > 0);
}

} // namespace

void run(std::string_view input)
{
  std::string_view trickled = input;
  const auto head = takeHead(input, input.size());
  // Reading byte by byte must reach the same verdict as reading all at once, and the check below
  // wants both to stop at the same place, where the body starts.
  require(static_cast<bool>(takeHead(trickled, 1)) == static_cast<bool>(head));
  if (head) {
    require(trickled == input);
    readFields(*head);
    // Compares whether the body is refused, not what it decodes to, as the output goes into the
    // null sink.
    require(accepts([&] { readBody(*head, input, input.size()); }) ==
            accepts([&] { readBody(*head, input, 1); }));
  }
}

} // namespace korvo::fuzz
