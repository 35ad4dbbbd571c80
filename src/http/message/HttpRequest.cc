/*
 * Builds the text of an HTTP request from a Request, the segment still to be fetched and settings
 * such as cookies and credentials. The setters store that state. createRequest() turns it into a
 * head, writing the built-in fields first and leaving out those that the user's own lines replace,
 * while createProxyRequest() writes a CONNECT head for the same host. The range is worked out in
 * getRange(), which feeds both the Range field and isRangeSatisfied(), so an answer is judged by
 * the offsets that the present state asks for. Changing the segment or the end limit between
 * sending and checking would therefore change the verdict.
 */
#include "http/message/HttpRequest.h"

#include <algorithm>
#include <cassert>

#include "core/codec/base64.h"
#include "core/crypto/MessageDigest.h"
#include "core/text/coding.h"
#include "core/text/strings.h"
#include "core/time/Time.h"
#include "engine/group/DownloadHandler.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/cookie/CookieStorage.h"
#include "storage/model/FileEntry.h"
#include "storage/segment/Segment.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

// Gives an empty string without credentials, which the callers take as "send no such field".
std::string basicCredentials(const std::optional<AuthConfig>& credentials)
{
  return credentials ? "Basic " + base64::encode(credentials->getAuthText()) : "";
}

/// RFC 3230, section 4.3.1.
const std::string& wantDigestValue()
{
  // Built on the first call and kept, so the digest support is queried once per process.
  // Algorithms that MessageDigest lacks drop out; with none left the value is empty and add()
  // omits the field.
  static const std::string value = [] {
    constexpr std::pair<std::string_view, std::string_view> PREFERENCES[] = {
        {"sha-512", "SHA-512;q=1"}, {"sha-256", "SHA-256;q=1"}, {"sha-1", "SHA;q=0.1"}};
    std::vector<std::string_view> wanted;
    for (const auto& [hashType, preference] : PREFERENCES) {
      if (MessageDigest::supports(hashType)) {
        wanted.push_back(preference);
      }
    }
    return strjoin(wanted, ", ");
  }();
  return value;
}

} // namespace

void HttpRequest::setSegment(std::shared_ptr<FileEntry> fileEntry, std::shared_ptr<Segment> segment)
{
  fileEntry_ = std::move(fileEntry);
  segment_ = std::move(segment);
}

void HttpRequest::setAuthConfigFactory(AuthConfigFactory& factory, const Option& option) noexcept
{
  authConfigFactory_ = &factory;
  option_ = &option;
}

void HttpRequest::addHeader(std::string_view lines)
{
  for (const std::string_view line : util::splitIter(lines, '\n', {.strip = true})) {
    userHeaders_.emplace_back(line);
  }
}

std::string HttpRequest::createRequest()
{
  // Looked up anew on each call, so the credentials follow the URI that request_ holds now.
  // option_ is read only behind the factory check, because the setter stores the two together.
  const auto credentials = authConfigFactory_ != nullptr
                               ? authConfigFactory_->createAuthConfig(*request_, *option_)
                               : std::nullopt;
  authenticationUsed_ = credentials.has_value();
  const bool persistent = request_->isKeepAliveEnabled() || request_->isPipeliningEnabled();

  std::string text = request_->getMethod();
  text.reserve(512);
  text.append(" ").append(getTarget(credentials ? credentials->user : "")).append(" HTTP/1.1\r\n");
  // The names carry their colon, so a user's "Accept-Encoding: br" does not suppress the built-in
  // "Accept:".
  const auto addIf = [&](bool wanted, std::string_view name, std::string_view value) {
    if (wanted && !hasUserHeader(name)) {
      text.append(name).append(" ").append(value).append("\r\n");
    }
  };
  const auto add = [&](std::string_view name, std::string_view value) {
    addIf(!value.empty(), name, value);
  };
  // Goes through addIf(), not add(), so the field is written even when the user agent is an empty
  // string.
  addIf(true, "User-Agent:", userAgent_);
  add("Accept:", getAcceptValue());
  addIf(acceptGzip_, "Accept-Encoding:", "deflate, gzip");
  add("Host:", getHostValue());
  addIf(noCache_, "Pragma:", "no-cache");
  addIf(noCache_, "Cache-Control:", "no-cache");
  // HTTP/1.1 connections persist by default, so an origin server needs to be told only about
  // closing. Keep-Alive is spelled out for a proxy alone.
  addIf(!persistent, "Connection:", "close");
  add("Range:", getRangeValue());
  addIf(persistent && proxyRequest_, "Connection:", "Keep-Alive");
  add("Proxy-Authorization:", getProxyAuthString());
  add("Authorization:", basicCredentials(credentials));
  add("Referer:", request_->getReferer());
  add("Cookie:", getCookieValue());
  add("If-Modified-Since:", ifModifiedSince_);
  if (!noWantDigest_) {
    add("Want-Digest:", wantDigestValue());
  }
  // The user's lines are copied as they were given, after the built-in fields. The empty line that
  // follows ends the head.
  for (const std::string& line : userHeaders_) {
    text.append(line).append("\r\n");
  }
  text.append("\r\n");
  return text;
}

std::string HttpRequest::createProxyRequest() const
{
  assert(proxyRequest_);
  // CONNECT needs the port in its target, so it is written here even when it is 80 or 443, unlike
  // in getHostValue().
  const std::string authority = request_->getURIHost() + ':' + std::to_string(request_->getPort());
  std::string text = "CONNECT " + authority + " HTTP/1.1\r\nUser-Agent: " + userAgent_ +
                     "\r\nHost: " + authority + "\r\n";
  if (const std::string credentials = getProxyAuthString(); !credentials.empty()) {
    text += "Proxy-Authorization: " + credentials + "\r\n";
  }
  return text + "\r\n";
}

bool HttpRequest::conditionalRequest() const
{
  // Validators that the user added count as well, since they too can rightly bring a 304, which
  // validateResponse() otherwise rejects.
  return !ifModifiedSince_.empty() || hasUserHeader("if-modified-since") ||
         hasUserHeader("if-none-match");
}

Range HttpRequest::getRange() const
{
  if (!segment_) {
    return {};
  }
  return {fileEntry_->gtoloff(segment_->getPositionToWrite()), getEndByte(),
          fileEntry_->getLength()};
}

bool HttpRequest::isRangeSatisfied(const Range& answer) const
{
  const Range asked = getRange();
  // The start must match exactly, while an end or length of 0 on the asked side matches anything.
  // Having asked for 100-0/1000, an answer of 100-999/1000 passes and 100-999/2000 fails.
  return answer.startByte == asked.startByte &&
         (asked.endByte == 0 || answer.endByte == asked.endByte) &&
         (asked.entityLength == 0 || answer.entityLength == asked.entityLength);
}

int64_t HttpRequest::getEndByte() const
{
  // A pipelined answer has to stop where its segment does, because the next answer follows on the
  // same connection. End bytes are inclusive: in a 1500-byte file, a segment at offset 1024 with
  // length 1024 would end at 2048, is cut to 1500 and gives 1499. segment_ must be set, which
  // getRange() checks before calling.
  if (request_->isPipeliningEnabled() && segment_->getLength() > 0) {
    const int64_t segmentEnd = fileEntry_->gtoloff(segment_->getPosition() + segment_->getLength());
    return std::min(segmentEnd, fileEntry_->getLength()) - 1;
  }
  // The limit is exclusive and the result inclusive, so 5000 gives 4999. No limit (0) would give
  // -1 and is raised to 0, the mark of an open end.
  return std::max<int64_t>(endOffsetLimit_ - 1, 0);
}

bool HttpRequest::hasUserHeader(std::string_view prefix) const
{
  return std::ranges::any_of(
      userHeaders_, [prefix](const std::string& line) { return util::istartsWith(line, prefix); });
}

std::string HttpRequest::getTarget(std::string_view user) const
{
  // An origin server gets the path and query, a proxy the complete URI.
  if (!proxyRequest_) {
    return request_->getDir() + request_->getFile() + request_->getQuery();
  }
  std::string uri = request_->getCurrentUri();
  if (request_->getProtocol() == "ftp" && request_->getUsername().empty() && !user.empty()) {
    // The proxy logs in for us, under the name that it finds in the URI.
    uri.insert(std::string_view("ftp://").size(), util::percentEncode(user) + '@');
  }
  return uri;
}

std::string HttpRequest::getAcceptValue() const
{
  return acceptMetalink_ ? "*/*," + strjoin(getMetalinkContentTypes(), ",") : "*/*";
}

std::string HttpRequest::getHostValue() const
{
  const uint16_t port = request_->getPort();
  return request_->getURIHost() + (port == 80 || port == 443 ? "" : ':' + std::to_string(port));
}

std::string HttpRequest::getRangeValue() const
{
  if (!segment_ || segment_->getLength() == 0) {
    return {};
  }
  const Range range = getRange();
  // With pipelining an end byte of 0 is a real offset: a one-byte segment at the start of the file
  // gives "bytes=0-0". Without it, 0 means open.
  const bool hasEnd = request_->isPipeliningEnabled() || range.endByte > 0;
  // An open range from 0 is the whole entity, so no field is sent. A start of 1000 gives
  // "bytes=1000-", or "bytes=1000-4999" with a limit of 5000.
  if (!hasEnd && range.startByte == 0) {
    return {};
  }
  return "bytes=" + std::to_string(range.startByte) + '-' +
         (hasEnd ? std::to_string(range.endByte) : "");
}

std::string HttpRequest::getCookieValue() const
{
  std::string value;
  if (cookieStorage_ != nullptr) {
    for (const Cookie* cookie : cookieStorage_->criteriaFind(
             request_->getHost(), request_->getDir() + request_->getFile(),
             Time().getTimeFromEpoch(), request_->getProtocol() == "https")) {
      value.append(cookie->toString()).push_back(';');
    }
  }
  return value;
}

std::string HttpRequest::getProxyAuthString() const
{
  if (!proxyRequest_) {
    return {};
  }
  return basicCredentials(
      AuthConfig::create(proxyRequest_->getUsername(), proxyRequest_->getPassword()));
}

} // namespace korvo
