/*
 * Runs TLS handshakes and transfers between the two ends of a loopback connection, on one thread.
 * The fixture makes an authority, trusts it in the client's context and serves a certificate
 * signed by it; tests then swap the server's credentials or the client's settings and look at the
 * outcome. Both contexts are installed through static calls on SocketCore, so they have to be in
 * place before a handshake and are taken out after each test. The later tests check how data,
 * closing and broken connections show through the encrypted sockets.
 */
#include <gmock/gmock.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdlib>

#include "net/socket/SocketBuffer.h"
#include "net/tls/Identity.h"
#include "net/tls/TLSContext.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/thrown.h"

namespace korvo {
namespace {

using namespace std::literals;
using test::Identity;
using test::Loopback;
using test::PATIENCE;
using test::thrownBy;
using testing::HasSubstr;

const auto SECURED = "nothing thrown";
const auto WRONG_NAME = "SSL/TLS handshake failure: hostname does not match";

class Tls : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(client_->addTrustedCACertFile(authorityFile_));
    SocketCore::setClientTLSContext(client_);
    serve(identity_);
  }

  void TearDown() override
  {
    SocketCore::setClientTLSContext(nullptr);
    SocketCore::setServerTLSContext(nullptr);
  }

  // Each call installs a fresh context, so credentials of an earlier call cannot linger. It is
  // installed before the files are loaded and stays so even if loading fails; the result only
  // tells whether the credentials were accepted.
  static bool serveFiles(const std::string& certFile, const std::string& keyFile)
  {
    const std::shared_ptr<TLSContext> context = TLSContext::make(TLS_SERVER, TLS_VERSION_1_2);
    SocketCore::setServerTLSContext(context);
    return context->addCredentialFile(certFile, keyFile);
  }

  void serve(const Identity& identity)
  {
    ASSERT_TRUE(serveFiles(dir_.write("crt", identity.certificatePem()),
                           dir_.write("key", identity.keyPem())));
  }

  static Loopback connect(const std::string& hostname = "host.test")
  {
    Loopback link;
    // Neither end may wait for the other on a single thread, so the calls alternate until the
    // client is done. The second loop then brings the server to its end, and calls tlsAccept at
    // least once even if the server had finished before.
    while (!link.client->tlsConnect(hostname)) {
      link.server->tlsAccept();
    }
    while (!link.server->tlsAccept()) {
    }
    return link;
  }

  static std::string outcome(const std::string& hostname = "host.test")
  {
    return thrownBy([&] { return connect(hostname); });
  }

  /// What a TLS 1.2 server says to the link's client up to its certificate, as anyone can replay
  /// it.
  std::string flightUpToCertificate(const Loopback& link) const
  {
    const CHandle<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_use_cert_and_key(context.get(), identity_.certificate(), identity_.key(), nullptr, 1);
    const CHandle<SSL, SSL_free> server(SSL_new(context.get()));
    BIO* output = BIO_new(BIO_s_mem());
    // The server takes its input from the link's socket but writes to memory, so the client sees
    // nothing yet. SSL_set_bio takes over both BIOs, which keeps output valid as long as server
    // lives, and BIO_NOCLOSE leaves the socket to the link.
    SSL_set_bio(server.get(), BIO_new_socket(link.server->getSockfd(), BIO_NOCLOSE), output);
    while (BIO_pending(output) == 0 && link.server->isReadable(PATIENCE)) {
      SSL_accept(server.get());
    }

    std::string flight(BIO_pending(output), '\0');
    BIO_read(output, flight.data(), static_cast<int>(flight.size()));
    size_t end = 0;
    // A record is a header of 5 bytes, with the length of its body in bytes 3 and 4, and then the
    // body. With bodies of 80 and 600 bytes, end goes from 0 to 85 and then to 690. What follows
    // the second record is cut off, as that part needs the private key.
    for (int record = 0; record < 2; ++record) {
      end += 5 + loadBigEndian<uint16_t>(asBytes(flight).subspan(end + 3));
    }
    return flight.substr(0, end);
  }

  test::TempDir dir_;
  Identity authority_{{"authority"}};
  std::string authorityFile_ = dir_.write("authority", authority_.certificatePem());
  Identity identity_{{"server", {"host.test"}}, &authority_};
  std::shared_ptr<TLSContext> client_ = TLSContext::make(TLS_CLIENT, TLS_VERSION_1_2);
};

// The common name counts only if there is no alternative name of the kind asked for: a DNS name
// rules it out for a host but not for an address. Wildcards never match an address, a trailing dot
// makes no difference, and a name with a NUL byte does not pass for the part before it.
TEST_F(Tls, TheCertificateMustNameTheHost)
{
  // The suffix s keeps the zero bytes; a plain literal would end after the first byte.
  const std::string loopback = "\x7f\0\0\1"s;
  const struct {
    test::Names names;
    std::string hostname;
    std::string expected;
  } cases[] = {
      {{"x", {"other.test", "*.host.test."}}, "www.host.test", SECURED},
      {{"host.test."}, "host.test", SECURED},
      {{"x", {}, {loopback}}, "127.0.0.1", SECURED},
      {{"127.0.0.1", {"other.test"}}, "127.0.0.1", SECURED},
      {{"host.test", {"other.test"}}, "host.test", WRONG_NAME},
      {{"127.0.0.2", {}, {loopback}}, "127.0.0.2", WRONG_NAME},
      {{"x", {"*.0.0.1"}}, "127.0.0.1", WRONG_NAME},
      {{"x", {"host.test\0.evil.test"s}}, "host.test", WRONG_NAME},
      {{"host.test\0.evil.test"s}, "host.test", WRONG_NAME},
  };
  for (const auto& c : cases) {
    serve(Identity(c.names, &authority_));
    EXPECT_EQ(outcome(c.hostname), c.expected) << c.names.common << " for " << c.hostname;
  }
}

TEST_F(Tls, AnUntrustedOrExpiredCertificatePassesOnlyWithoutVerification)
{
  const Identity stranger({"stranger"});
  serve(Identity({"x", {"host.test"}}, &stranger));
  // The server sends no certificate for the stranger, so the client cannot find the issuer.
  EXPECT_EQ(outcome(), "SSL/TLS handshake failure: unable to get local issuer certificate");
  serve(Identity({"x", {"host.test"}}, &authority_, -60));
  EXPECT_EQ(outcome(), "SSL/TLS handshake failure: certificate has expired");

  client_->setVerifyPeer(false);
  // The expired certificate is still being served and does not name this host either, yet neither
  // matters now.
  EXPECT_EQ(outcome("other.test"), SECURED);
}

TEST_F(Tls, ABorrowedCertificateAndACloseAlertAreNoHandshake)
{
  const Loopback link;
  // The first call can only send the client's greeting, which the replayed flight then answers.
  ASSERT_FALSE(link.client->tlsConnect("host.test"));
  link.server->writeData(asBytes(flightUpToCertificate(link) + "\x15\3\3\0\2\1\0"s));

  const auto finishHandshake = [&] {
    // The loop ends by an exception, by a finished handshake or by silence. Only the exception
    // gives the text expected below.
    while (link.client->isReadable(PATIENCE) && !link.client->tlsConnect("host.test")) {
    }
  };
  // A close alert has no error text.
  EXPECT_EQ(thrownBy(finishHandshake), "SSL/TLS handshake failure: ");
}

TEST_F(Tls, TheSystemsAuthoritiesAreReadAtTheFirstHandshake)
{
  const std::shared_ptr<TLSContext> context = TLSContext::make(TLS_CLIENT, TLS_VERSION_1_2);
  SocketCore::setClientTLSContext(context);
  EXPECT_TRUE(context->addSystemTrustedCACerts());
  // The variable is set only after the authorities were added, so the handshake can succeed only
  // if they are looked up later than that call.
  setenv("SSL_CERT_FILE", authorityFile_.c_str(), 1);
  EXPECT_EQ(outcome(), SECURED);
  unsetenv("SSL_CERT_FILE");
}

TEST_F(Tls, ServesAPkcs12FileWithItsChain)
{
  const Identity intermediate({"intermediate"}, &authority_);
  const Identity leaf({"x", {"host.test"}}, &intermediate);
  // The client trusts just the authority at the top, so the leaf passes only if the server also
  // sends the intermediate from the bundle.
  ASSERT_TRUE(serveFiles(dir_.write("p12", leaf.pkcs12("", intermediate)), ""));
  EXPECT_EQ(outcome(), SECURED);
}

TEST_F(Tls, SaysWhyCredentialsAreUnusable)
{
  // SetUp has already written this certificate, so the first case fails only because the key
  // belongs to the authority.
  const std::string certificate = dir_ / "crt";
  const std::string otherKey = dir_.write("other", authority_.keyPem());
  const struct {
    std::string certFile, keyFile, message;
  } cases[] = {
      {certificate, otherKey, "Failed to load private key from " + otherKey + ". Cause: error:"},
      {dir_ / "missing", otherKey, "Failed to load certificate from " + dir_ / "missing"},
      {certificate, "", "you'll also have to specify --rpc-private-key."},
      {dir_.write("p12", identity_.pkcs12("secret", authority_)), "", "Failed to parse PKCS12"},
  };
  for (const auto& c : cases) {
    const test::LogCapture log;
    EXPECT_FALSE(serveFiles(c.certFile, c.keyFile));
    EXPECT_THAT(log.text(), HasSubstr(c.message));
  }
  EXPECT_FALSE(client_->addTrustedCACertFile(dir_ / "missing"));
}

TEST_F(Tls, AReplyOfMoreThanOneRecordLeavesInOneSend)
{
  const Loopback link = connect();
  // A TLS record holds at most 16 KiB of plain text, so 20 KiB need more than one.
  const std::string body(20_KiB, 'b');
  SocketBuffer buffer(link.server);
  buffer.pushStr("head");
  buffer.pushStr(body);
  ASSERT_EQ(buffer.send(), 4 + body.size());

  EXPECT_EQ(test::receive(*link.client, 1), "h");
  // Reading one byte decrypts the whole record. Three bytes left over mean that "head" travelled
  // in a record of its own.
  EXPECT_EQ(link.client->getRecvBufferedLength(), 3U);
  EXPECT_EQ(test::receive(*link.client, 3), "ead");
  EXPECT_EQ(link.client->getRecvBufferedLength(), 0U);
  EXPECT_TRUE(test::receive(*link.client, body.size()) == body);
}

TEST_F(Tls, AWriteThatWouldBlockGoesOnWhereItStopped)
{
  const Loopback link = connect();
  const int small = 8_KiB;
  setsockopt(link.server->getSockfd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  std::string data;
  // Counting upwards makes the text differ from place to place, so a lost, repeated or swapped
  // piece shows in the comparison.
  for (int i = 0; data.size() < 1_MiB; ++i) {
    data += std::to_string(i);
  }
  SocketBuffer buffer(link.server);
  buffer.pushStr(data);
  buffer.send();
  // The client has read nothing so far, so a megabyte cannot fit into the socket buffers and the
  // send has to stop midway.
  ASSERT_TRUE(link.server->wantWrite());

  std::string received;
  std::array<uint8_t, 16_KiB> room{};
  while (received.size() < data.size()) {
    buffer.send();
    received += asChars(ByteView(room).first(link.client->readData(room)));
  }
  EXPECT_TRUE(received == data);
}

TEST_F(Tls, OnlyACloseAlertIsTheEndOfTheStream)
{
  const auto readToEnd = [](SocketCore& socket) {
    std::array<uint8_t, 8> room{};
    // A read of zero bytes may just mean that nothing has arrived. The socket is at its end only
    // when it no longer wants to read.
    while (socket.readData(room) == 0 && socket.wantRead() && socket.isReadable(PATIENCE)) {
    }
  };
  const Loopback closed = connect();
  closed.client->closeConnection();
  EXPECT_NO_THROW(readToEnd(*closed.server));
  EXPECT_FALSE(closed.server->wantRead());

  const Loopback cut = connect();
  // This ends the TCP stream without a close alert, as a cut connection would, so it must not pass
  // for a complete transfer.
  shutdown(cut.client->getSockfd(), SHUT_WR);
  EXPECT_THROW(readToEnd(*cut.server), DlRetryEx);
}

TEST_F(Tls, NeitherAWriteNorTheCloseAlertRaisesSigpipe)
{
  // Writing to a socket that is shut down fails just as it does after a reset.
  const Loopback link = connect();
  shutdown(link.client->getSockfd(), SHUT_WR);
  shutdown(link.server->getSockfd(), SHUT_WR);
  EXPECT_EQ(thrownBy<DlRetryEx>([&] { return link.client->writeData(asBytes("x")); }),
            "Failed to send data, cause: SSL I/O error");
  // The close alert cannot be sent either. A SIGPIPE would kill the whole test program, so getting
  // past this line is the check.
  link.server->closeConnection();
}

} // namespace
} // namespace korvo
