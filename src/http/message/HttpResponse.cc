/*
 * Checks a received response head against the request that it answers, and turns its fields into
 * what a download needs: the next URI, a file name, the range of the body, stream filters, mirrors
 * and checksums. validateResponse() sorts by status and, for 200 and 206, compares getRange() with
 * the range that the request asks for. The request is shared state: processRedirect() moves it to
 * a new URI, while retrieveCookie() reads its current host and directory. Cookies of a redirect
 * must therefore be stored before the redirect is followed.
 */
#include "http/message/HttpResponse.h"

#include <algorithm>
#include <optional>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/codec/base64.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/MessageDigest.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/content_disposition.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/time/Time.h"
#include "core/uri/uri.h"
#include "engine/connection/download_setup.h"
#include "http/cookie/CookieStorage.h"
#include "http/filter/ChunkedDecodingStreamFilter.h"
#include "http/filter/GZipDecodingStreamFilter.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

// 304 is left out because it answers a conditional request and has its own branch in
// validateResponse(). 305 and 306 end up there as unexpected.
constexpr bool isRedirectStatus(int status) noexcept
{
  return (300 <= status && status <= 303) || status == 307 || status == 308;
}

/// Reads `<uri>; rel=duplicate; pri=1; pref; geo=de`. None unless the link is a mirror.
std::optional<MetalinkHttpEntry> parseMirrorLink(std::string_view value)
{
  const size_t open = value.find('<');
  const size_t close = value.find('>', open);
  // One test covers both brackets: without a '<', the second search starts at npos and finds
  // nothing either.
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  MetalinkHttpEntry entry;
  entry.uri = util::strip(value.substr(open + 1, close - open - 1));
  bool mirror = false;
  // Cutting starts at the '>', so a ';' inside the URI is not taken for the start of the
  // parameters.
  std::string_view parameters = util::divide(value.substr(close), ';').second;
  while (const auto parameter = util::nextParam(parameters, ';')) {
    const auto [name, text] = *parameter;
    if (text.empty()) {
      entry.pref = entry.pref || name == "pref";
    } else if (name == "rel") {
      mirror = text == "duplicate";
    } else if (name == "geo") {
      entry.geo = util::toLower(text);
    } else if (name == "pri") {
      // Text that is no number becomes 0, which lies outside the accepted range, so the entry
      // keeps LOWEST_PRIORITY.
      const int priority = util::parseIntNoThrow(text).value_or(0);
      if (1 <= priority && priority <= MetalinkHttpEntry::LOWEST_PRIORITY) {
        entry.pri = priority;
      }
    }
  }
  if (!mirror || entry.uri.empty()) {
    return std::nullopt;
  }
  return entry;
}

} // namespace

void HttpResponse::validateResponse() const
{
  const int status = getStatusCode();
  if (status == 200 || status == 206) {
    if (!answersRequestedRange()) {
      const Range asked = request_->getRange();
      const Range got = getRange();
      throw DlAbortEx(fmt("Invalid range header. Request: %ld-%ld/%ld, Response: %ld-%ld/%ld",
                          asked.startByte, asked.endByte, asked.entityLength, got.startByte,
                          got.endByte, got.entityLength),
                      error_code::CANNOT_RESUME);
    }
  } else if (isRedirectStatus(status)) {
    // The status is known to be a redirect here, so a false result can only mean that Location is
    // absent.
    if (!isRedirect()) {
      throw DlAbortEx(fmt(_("Got %d status, but no location header provided."), status),
                      error_code::HTTP_PROTOCOL_ERROR);
    }
  } else if (status == 304) {
    if (!request_->conditionalRequest()) {
      throw DlAbortEx("Got 304 without If-Modified-Since or If-None-Match",
                      error_code::HTTP_PROTOCOL_ERROR);
    }
  } else if (status < 400) {
    // What is left below 400, such as 100 or 204, is an error. From 400 up nothing is thrown, and
    // the caller has to look at the status itself.
    throwUnexpectedStatus();
  }
}

void HttpResponse::throwUnexpectedStatus() const
{
  throw DlAbortEx(fmt("Unexpected status %d", getStatusCode()), error_code::HTTP_PROTOCOL_ERROR);
}

bool HttpResponse::answersRequestedRange() const
{
  const Range range = getRange();
  // With a transfer coding the body's length is not known from the head, so only the start is
  // compared. A start of 0 is accepted whatever offset was asked for.
  if (isTransferEncodingSpecified()) {
    return range.startByte == 0 || range.startByte == request_->getRange().startByte;
  }
  if (range.entityLength > 0 && range.endByte < range.startByte) {
    return false;
  }
  // A body that cannot hold its range, or is larger than the whole entity, gives the range the lie.
  if (const auto length = header_->getContentLength(); length && range.entityLength > 0) {
    // For "bytes 0-999/5000" the body needs 1000 bytes, so a Content-Length of 500 or of 6000 is
    // refused and 1000 passes. An end beyond the entity is first cut back to its last byte.
    const int64_t needed = std::min(range.endByte, range.entityLength - 1) - range.startByte + 1;
    if (*length < needed || *length > range.entityLength) {
      return false;
    }
  }
  return request_->isRangeSatisfied(range);
}

bool HttpResponse::isRedirect() const
{
  return isRedirectStatus(getStatusCode()) && header_->defined(HttpHeader::LOCATION);
}

void HttpResponse::processRedirect()
{
  Request& request = request_->getRequest();
  // On success the request's current URI is the new location, which the notice below then logs
  // with its password masked.
  if (!request.redirectUri(util::percentEncodeMini(header_->find(HttpHeader::LOCATION)))) {
    throw DlRetryEx(fmt("CUID#%ld - Redirect to %s failed. It may not be a valid URI.", cuid_,
                        uri::maskPassword(request.getCurrentUri()).c_str()));
  }
  KV_LOG_NOTICE(_("CUID#%ld - Redirecting to %s"), cuid_,
                uri::maskPassword(request.getCurrentUri()).c_str());
}

std::string HttpResponse::determineFilename(bool contentDispositionUtf8) const
{
  std::string name = util::getContentDispositionFilename(
      header_->find(HttpHeader::CONTENT_DISPOSITION), contentDispositionUtf8);
  if (name.empty()) {
    return download_setup::filenameInUri(request_->getRequest());
  }
  KV_LOG_INFO(_("CUID#%ld - Content-Disposition detected. Use %s as filename"), cuid_,
              name.c_str());
  return name;
}

void HttpResponse::retrieveCookie() const
{
  const Request& request = request_->getRequest();
  // One clock reading serves all the Set-Cookie fields of this response.
  const int64_t now = Time().getTimeFromEpoch();
  for (const std::string& value : header_->findAll(HttpHeader::SET_COOKIE)) {
    request_->getCookieStorage()->parseAndStore(value, request.getHost(), request.getDir(), now);
  }
}

Range HttpResponse::getRange() const
{
  if (const Range range = header_->getRange(); range != Range{}) {
    return range;
  }
  // Content-Range may give a start and no entity length: "bytes 0-999/*".
  const int64_t start = header_->getRangeStart();
  const int64_t length = header_->getContentLength().value_or(0);
  // Without Content-Range, a Content-Length of 5000 gives 0-4999/5000. With a start of 100 and a
  // length of 100 the result is 100-199/0, as the entity's size cannot be told from a part. A
  // length of 0 or none gives the end 0 instead of one before the start, and the addition
  // saturates so that a huge length cannot overflow.
  return {start, length == 0 ? 0 : saturatingAdd(start, length - 1), start == 0 ? length : 0};
}

bool HttpResponse::mayHaveBody() const
{
  // A missing Content-Length compares unequal to 0, so such a response counts as one that may have
  // a body.
  return request_->getRequest().getMethod() != Request::METHOD_HEAD && getStatusCode() != 304 &&
         header_->getContentLength() != 0;
}

bool HttpResponse::isTransferEncodingSpecified() const noexcept
{
  return header_->defined(HttpHeader::TRANSFER_ENCODING);
}

bool HttpResponse::isContentCompressed() const noexcept
{
  const std::string& coding = header_->find(HttpHeader::CONTENT_ENCODING);
  return util::strieq(coding, "gzip") || util::strieq(coding, "deflate");
}

std::unique_ptr<StreamFilter> HttpResponse::getTransferEncodingStreamFilter() const
{
  if (!isTransferEncodingSpecified()) {
    return nullptr;
  }
  const std::string& coding = header_->find(HttpHeader::TRANSFER_ENCODING);
  // The whole value is compared, so a list such as "gzip, chunked" is refused too. Going on would
  // store the coded bytes as if they were content.
  if (!util::strieq(coding, "chunked")) {
    throw DlAbortEx(fmt(_("Transfer encoding %s is not supported."), coding.c_str()));
  }
  return std::make_unique<ChunkedDecodingStreamFilter>();
}

std::unique_ptr<StreamFilter> HttpResponse::getContentEncodingStreamFilter() const
{
  // The transfer coding is applied around the content coding, so this filter has to work on the
  // output of the transfer filter.
  if (isContentCompressed()) {
    auto filter = std::make_unique<GZipDecodingStreamFilter>();
    filter->init();
    return filter;
  }
  if (header_->defined(HttpHeader::CONTENT_ENCODING)) {
    KV_LOG_INFO("Content-Encoding %s is specified, but the current implementation doesn't support "
                "it. The decoding process is skipped and the downloaded content will be still "
                "encoded.",
                header_->find(HttpHeader::CONTENT_ENCODING).c_str());
  }
  return nullptr;
}

std::string HttpResponse::getContentType() const
{
  return std::string(util::divide(header_->find(HttpHeader::CONTENT_TYPE), ';').first);
}

Time HttpResponse::getLastModifiedTime() const
{
  return Time::parseHTTPDate(header_->find(HttpHeader::LAST_MODIFIED));
}

std::vector<MetalinkHttpEntry> HttpResponse::getMetalinKHttpEntries(const Option& option) const
{
  // Lower-cased like the geo value in parseMirrorLink(), so that the search below can compare
  // exactly.
  const auto locations =
      util::split(util::toLower(option.get(PREF_METALINK_LOCATION)), ',', {.strip = true});
  std::vector<MetalinkHttpEntry> entries;
  for (const std::string& value : header_->findAll(HttpHeader::LINK)) {
    if (auto entry = parseMirrorLink(value)) {
      if (std::ranges::find(locations, entry->geo) != locations.end()) {
        // Moves the priority below every ordinary one, which start at 1: 5 becomes -999994. The
        // order among preferred locations is kept, but an entry with "pref" still sorts ahead,
        // because operator< compares that first.
        entry->pri -= MetalinkHttpEntry::LOWEST_PRIORITY;
      }
      entries.push_back(std::move(*entry));
    }
  }
  // Stable, so mirrors of equal rank stay in the order of the Link fields.
  std::ranges::stable_sort(entries, std::less());
  return entries;
}

std::vector<Checksum> HttpResponse::getDigest() const
{
  std::vector<Checksum> checksums;
  // The view is a copy that nextParam() shortens item by item, leaving the header's string
  // untouched.
  for (std::string_view list : header_->findAll(HttpHeader::DIGEST)) {
    while (const auto item = util::nextParam(list, ',')) {
      std::string hashType = util::toLower(item->name);
      std::string digest = base64::decode(item->value);
      // A digest whose decoded size does not fit its algorithm is dropped before it can contradict
      // a good one.
      if (!MessageDigest::supports(hashType) ||
          digest.size() != MessageDigest::getDigestLength(hashType)) {
        continue;
      }
      const auto earlier = std::ranges::find(checksums, hashType, &Checksum::getHashType);
      if (earlier == checksums.end()) {
        checksums.emplace_back(std::move(hashType), std::move(digest));
      } else if (earlier->getDigest() != digest) {
        // Emptied, not erased. If a field gives A, then B, then A again for one algorithm, the
        // empty entry is still found and stays empty; had it been erased, the third value would be
        // added as if undisputed. The emptied entries go after the loop.
        earlier->setDigest({});
      }
    }
  }
  std::erase_if(checksums, [](const Checksum& checksum) { return checksum.isEmpty(); });
  std::ranges::stable_sort(checksums, HashTypeStronger());
  return checksums;
}

} // namespace korvo
