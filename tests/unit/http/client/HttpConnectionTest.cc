/*
 * Checks how a connection pairs responses with requests and what it hides when headers are logged.
 * The first test queues two requests, lets the peer write several heads in one go, and takes them
 * out through receiveResponse in sending order. The second passes a header text to a static
 * function, so it needs no socket.
 */
#include "http/client/HttpConnection.h"

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "http/message/HttpResponse.h"
#include "net/socket/SocketRecvBuffer.h"
#include "storage/uri/Request.h"
#include "support/Loopback.h"

namespace korvo {
namespace {

TEST(HttpConnection, PairsResponsesWithRequestsPastInformationalHeads)
{
  const test::Loopback link;
  HttpConnection connection(1, link.client);
  for (const auto* uri : {"http://h/first", "http://h/second"}) {
    auto request = std::make_shared<Request>();
    request->setUri(uri);
    connection.sendRequest(std::make_unique<HttpRequest>(request));
  }
  EXPECT_EQ(connection.receiveResponse(), nullptr);

  // The 100 head must use up no request; otherwise "first" would be paired with 100 and "second"
  // with 404.
  link.server->writeData(asBytes("HTTP/1.1 100 Go\r\n\r\nHTTP/1.1 404 No\r\n\r\n"
                                 "HTTP/1.1 200 OK\r\n\r\nbody"));
  ASSERT_TRUE(link.client->isReadable(test::PATIENCE));
  for (const auto& [file, status] : {std::pair("first", 404), std::pair("second", 200)}) {
    const auto response = connection.receiveResponse();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->getHttpRequest().getRequest().getFile(), file);
    EXPECT_EQ(response->getStatusCode(), status);
  }
  EXPECT_EQ(asChars(connection.getSocketRecvBuffer()->getBuffer()), "body");
  // Both requests are answered by now, but four unread body bytes are still in the buffer.
  EXPECT_FALSE(connection.isIdle());
  // With no request outstanding a further call throws, unlike the null returned above while
  // answers were still due.
  EXPECT_THROW((void)connection.receiveResponse(), DlAbortEx);
}

TEST(HttpConnection, KeepsSecretsOutOfTheLog)
{
  // A hidden field gets its standard spelling and a bare LF, and loses its folded lines too. In
  // URIs just the password is masked, even one with a space; geo=a@b and h:80 stay because they
  // hold no password.
  EXPECT_EQ(HttpConnection::eraseConfidentialInfo("GET http://u:secret@h/f HTTP/1.1\r\n"
                                                  "authorization: Basic secret\r\n"
                                                  "Proxy-Authorization: Basic secret\r\n"
                                                  "Cookie: a=secret\r\n"
                                                  "Set-Cookie: a=secret;\r\n b=secret\r\n"
                                                  "Location:ftp://u:sec ret@h/\r\n"
                                                  "Location: //u:secret@h/\r\n"
                                                  "Link: <http://u:secret@h>; geo=a@b\r\n"
                                                  "Host: h:80\r\n\r\n"),
            "GET http://u:********@h/f HTTP/1.1\r\n"
            "Authorization: <snip>\n"
            "Proxy-Authorization: <snip>\n"
            "Cookie: <snip>\n"
            "Set-Cookie: <snip>\n"
            "Location:ftp://u:********@h/\r\n"
            "Location: //u:********@h/\r\n"
            "Link: <http://u:********@h>; geo=a@b\r\n"
            "Host: h:80\r\n\r\n");
}

} // namespace
} // namespace korvo
