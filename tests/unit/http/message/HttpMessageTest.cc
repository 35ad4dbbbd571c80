/*
 * Checks the text of outgoing requests and the judgement of the responses to them. Requests are
 * built from a URI, optionally with a segment that decides their range. Responses come from real
 * header text run through the parser and joined to such a request, because validation and file
 * naming need both sides. Mirror links and digests are then read from the response's fields alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/codec/base64.h"
#include "core/crypto/Checksum.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/cookie/CookieStorage.h"
#include "http/message/HttpHeaderProcessor.h"
#include "http/message/HttpResponse.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/Piece.h"
#include "storage/segment/GrowSegment.h"
#include "storage/segment/PiecedSegment.h"
#include "storage/uri/Request.h"

namespace korvo {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A URI that does not parse fails the test here instead of leaving a half-filled request to
// confuse later checks.
std::shared_ptr<Request> requestFor(const std::string& uri)
{
  auto request = std::make_shared<Request>();
  EXPECT_TRUE(request->setUri(uri));
  return request;
}

/// Asks for piece `index` of 100 bytes, of a file of 1000 bytes that starts at `fileOffset`.
std::unique_ptr<HttpRequest> pieceRequest(size_t index, int64_t fileOffset = 0)
{
  auto request = std::make_unique<HttpRequest>(requestFor("http://h/f"));
  // Piece `index` starts at index * 100 counted over all files, so a file offset has to be
  // subtracted to get a position in the file.
  request->setSegment(std::make_shared<FileEntry>("f", 1000, fileOffset),
                      std::make_shared<PiecedSegment>(100, std::make_shared<Piece>(index, 100)));
  return request;
}

// Builds a response from a status line and fields separated by LF. The two line feeds added here
// end the head, so the argument must not end with one itself. Without a request of its own it
// answers one for a file whose name contains an escaped blank.
HttpResponse respond(const std::string& statusAndFields,
                     std::unique_ptr<HttpRequest> request = nullptr)
{
  HttpHeaderProcessor processor(HttpHeaderProcessor::CLIENT_PARSER);
  EXPECT_TRUE(processor.parse("HTTP/1.1 " + statusAndFields + "\n\n"));
  if (!request) {
    request = std::make_unique<HttpRequest>(requestFor("http://h/dir/a%20b.iso"));
  }
  return {1, std::move(request), processor.getResult()};
}

// Turns validation into a number that a table can hold: 0 when nothing was thrown, otherwise the
// error code of the DlAbortEx. Other exceptions pass through and fail the test.
int verdict(const HttpResponse& response)
{
  try {
    response.validateResponse();
  } catch (const DlAbortEx& e) {
    return e.getErrorCode();
  }
  return 0;
}

TEST(HttpRequest, APlainRequestHasItsFieldsInOrder)
{
  // The fragment is not sent, and the default port is left out of Host. Without a keep-alive hint
  // the request asks for the connection to be closed.
  EXPECT_EQ(HttpRequest(requestFor("http://h/dir/a.iso?x=1#top")).createRequest(),
            "GET /dir/a.iso?x=1 HTTP/1.1\r\nUser-Agent: korvo\r\nAccept: */*\r\nHost: h\r\n"
            "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n"
            "Want-Digest: SHA-512;q=1, SHA-256;q=1, SHA;q=0.1\r\n\r\n");
}

TEST(HttpRequest, AProxiedRequestCarriesEverythingAndTheUsersFieldsWin)
{
  const auto target = requestFor("ftp://[::1]:2121/f");
  target->setKeepAliveHint(true);
  target->setReferer("http://from/");
  CookieStorage jar;
  jar.parseAndStore("a=1", "::1", "/", 1);
  jar.parseAndStore("b=2", "::1", "/", 2);
  AuthConfigFactory credentials;
  Option option;
  // The blank becomes %20 in the request line, where the user stands without a password.
  option.put(PREF_FTP_USER, "a b");

  HttpRequest request(target);
  request.setProxyRequest(requestFor("http://u:p@proxy:3128"));
  request.setCookieStorage(jar);
  request.setAuthConfigFactory(credentials, option);
  request.setMetalinkAccepted(true);
  request.setGzipAccepted(true);
  request.setNoCacheRequested(false);
  request.setWantDigestDisabled(true);
  // The user's user-agent replaces the built-in one although its case differs. The empty line is
  // dropped, since it would end the head early, and the bare LF becomes CRLF.
  request.addHeader("user-agent: x\r\n\nAccept-Language: de\n");
  EXPECT_EQ(request.createRequest(),
            "GET ftp://a%20b@[::1]:2121/f HTTP/1.1\r\n"
            "Accept: */*,application/metalink4+xml,application/metalink+xml\r\n"
            "Accept-Encoding: deflate, gzip\r\nHost: [::1]:2121\r\nConnection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic dTpw\r\nAuthorization: Basic YSBiOg==\r\n"
            "Referer: http://from/\r\nCookie: a=1;b=2;\r\n"
            "user-agent: x\r\nAccept-Language: de\r\n\r\n");
  // CONNECT carries just what the proxy needs: the user's own fields, the cookies and the target's
  // credentials are left out.
  EXPECT_EQ(request.createProxyRequest(),
            "CONNECT [::1]:2121 HTTP/1.1\r\nUser-Agent: korvo\r\nHost: [::1]:2121\r\n"
            "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(HttpRequest, RangesCountFromTheStartOfTheFile)
{
  EXPECT_THAT(pieceRequest(0)->createRequest(), Not(HasSubstr("Range")));
  const auto request = pieceRequest(10, 50);
  // Piece 10 starts at 10 * 100 = 1000, and the file at 50, so the position in the file is 950.
  EXPECT_THAT(request->createRequest(), HasSubstr("Range: bytes=950-\r\n"));
  // The limit is exclusive, so 980 makes 979 the last byte asked for.
  request->setEndOffsetLimit(980);
  EXPECT_THAT(request->createRequest(), HasSubstr("Range: bytes=950-979\r\n"));
  // Pipelining asks for just the segment and no longer uses the limit of 980. The piece would
  // reach 1049 in the file, which is cut to the file's last byte, 999.
  request->getRequest().setPipeliningHint(true);
  EXPECT_THAT(request->createRequest(), HasSubstr("Range: bytes=950-999\r\n"));

  // With a file length of 0 there is no size to hold a response against, so no range is sent and a
  // whole-file range is accepted.
  request->setSegment(std::make_shared<FileEntry>("f", 0, 0),
                      std::make_shared<GrowSegment>(std::make_shared<Piece>()));
  request->setEndOffsetLimit(0);
  EXPECT_THAT(request->createRequest(), Not(HasSubstr("Range")));
  EXPECT_TRUE(request->isRangeSatisfied({0, 99, 100}));
}

TEST(HttpResponse, IsJudgedByItsStatusAndRange)
{
  // The numbers of a range must agree: 100-999 spans 900 bytes, so a length of 899 is refused, and
  // 0-999/500 ends beyond its own total. A redirect needs a Location, and 305 is refused even with
  // one. A 404 passes, so 0 means a usable answer and not a successful download.
  const struct {
    std::string head;
    int toFirstRequest, toPieceRequest;
  } cases[] = {
      {"200 OK\nContent-Length: 1000", 0, 8},
      {"200 OK", 0, 8},
      {"200 OK\nTransfer-Encoding: chunked", 0, 0},
      {"206 Part\nContent-Range: bytes 100-999/1000", 8, 0},
      {"206 Part\nContent-Range: bytes 100-999/2000", 8, 8},
      {"206 Part\nContent-Range: bytes 100-999/1000\nContent-Length: 899", 8, 8},
      {"206 Part\nContent-Range: bytes 0-999/500\nContent-Length: 1000", 8, 8},
      {"206 Part\nContent-Range: bytes 0-999/*\nContent-Length: 1000", 0, 8},
      {"206 Part\nContent-Range: bytes 100-999/*\nContent-Length: 900", 8, 8},
      {"206 Part\nContent-Range: bytes 200-999/1000\nTransfer-Encoding: chunked", 8, 8},
      {"204 Empty", 22, 22},
      {"302 Found", 22, 22},
      {"302 Found\nLocation: /x", 0, 0},
      {"304 Same", 22, 22},
      {"305 Proxy\nLocation: /x", 22, 22},
      {"404 Gone", 0, 0},
  };
  // The first verdict is for a request without a segment, which has to be served from byte 0. The
  // second wants byte 100 onwards of a 1000-byte file, so a plain 200 does not fit, nor does a
  // total of 2000.
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(respond(c.head)), c.toFirstRequest) << c.head;
    EXPECT_EQ(verdict(respond(c.head, pieceRequest(1))), c.toPieceRequest) << c.head;
  }
  // 304 makes sense only as the answer to a condition, so the same head that was refused above
  // passes once the request carries one.
  auto conditional = pieceRequest(1);
  conditional->addHeader("If-None-Match: x");
  EXPECT_EQ(verdict(respond("304 Same", std::move(conditional))), 0);
}

TEST(HttpResponse, NamesTheFileSafely)
{
  const std::string disposition = "200 OK\nContent-Disposition: attachment; filename=";
  EXPECT_EQ(respond(disposition + "c.iso").determineFilename(false), "c.iso");
  // A name with a directory part is discarded as a whole, not shortened to c.iso; the decoded name
  // from the URI takes its place.
  EXPECT_EQ(respond(disposition + "\"../c.iso\"").determineFilename(false), "a b.iso");
  EXPECT_EQ(respond("200 OK", std::make_unique<HttpRequest>(requestFor("http://h/dir/")))
                .determineFilename(false),
            "index.html");
}

TEST(HttpResponse, ListsMirrorsBestFirst)
{
  Option option;
  // Both the blank and the case are ignored, so "us" matches geo=US and lifts that link over the
  // ones with no matching place.
  option.put(PREF_METALINK_LOCATION, "JP, us");
  const auto response = respond("200 OK\n"
                                "Link: <plain>; rel=duplicate; pri=0\n"
                                "Link: <second>; rel=duplicate; pri=2\n"
                                "Link: < near >; geo=US; rel=duplicate\n"
                                "Link: <preferred>; rel=duplicate; pref\n"
                                "Link: <other>; rel=duplicate; rel=describedby\n"
                                "Link: <>; rel=duplicate\n"
                                "Link: unbracketed; rel=duplicate");
  std::vector<std::string> uris;
  for (const MetalinkHttpEntry& entry : response.getMetalinKHttpEntries(option)) {
    uris.push_back(entry.uri);
  }
  // pref comes before location, and location before priority. A pri of 0 ranks behind 2 and not in
  // front of it. Links with an empty or unbracketed target, or with a second rel that says
  // describedby, are missing.
  EXPECT_THAT(uris, ElementsAre("preferred", "near", "second", "plain"));
}

TEST(HttpResponse, KeepsConsistentDigestsStrongestFirst)
{
  const auto digest = [](size_t length, char byte) {
    return base64::encode(std::string(length, byte));
  };
  // SHA-512 appears with two different values, so it is dropped entirely, even though one of them
  // is repeated. MD5 appears twice with the same value and is kept once. The sha-384 value has 20
  // bytes instead of 48 and is refused.
  const auto response =
      respond("200 OK\nDigest: MD5=" + digest(16, 'a') + ", SHA-256=" + digest(32, 'a') +
              ", sha-512=" + digest(64, 'a') + "\nDigest: sha-512=" + digest(64, 'b') +
              ", sha-512=" + digest(64, 'a') + ", md5=" + digest(16, 'a') +
              ", sha-384=" + digest(20, 'a') + ", SHA=" + digest(20, 'a'));
  std::vector<std::string> found;
  for (const Checksum& checksum : response.getDigest()) {
    found.push_back(checksum.getHashType() + checksum.getDigest());
  }
  // Names come out in lower case and digests as decoded bytes. SHA-256 leads although MD5 was
  // listed first.
  EXPECT_THAT(found, ElementsAre(StartsWith("sha-256aaaa"), StartsWith("md5aaaa")));
}

} // namespace
} // namespace korvo
