/*
 * Frames commands and replies on an FTP control connection over a non-blocking socket. A command
 * is composed once into the send buffer and flushed over as many calls as it takes. Incoming bytes
 * gather in a receive buffer, from which whole replies are cut one at a time, and what follows a
 * reply stays for the next call. The caller has to finish one command before it starts another.
 */
#include "ftp/FtpConnection.h"

#include <algorithm>
#include <array>

#include "core/Exception.h"
#include "core/address/Endpoint.h"
#include "core/log/log.h"
#include "core/text/chars.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "engine/connection/failure_texts.h"
#include "ftp/ftp_reply.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

namespace {

constexpr size_t READ_SIZE = 1_KiB;
// Bounds a reply that does not end. With 65000 bytes held, a read of 1024 makes 66024, which is
// over 65536, and readMore() throws.
constexpr size_t MAX_RECV_BUFFER = 64_KiB;
/// "220 "
constexpr size_t STATUS_PREFIX_LENGTH = 4;

} // namespace

FtpLogin::FtpLogin(AuthConfig loginCredentials, const Option& option)
    : credentials(std::move(loginCredentials)), ascii(option.get(PREF_FTP_TYPE) == V_ASCII)
{}

// The transfer type is put in front of the password, since a pooled connection is reused without a
// new TYPE command. A password `pw` becomes `Apw` for ASCII and `Ipw` otherwise, so the two do not
// match.
PoolLogin FtpLogin::toPoolLogin() const
{
  return {credentials.user, (ascii ? 'A' : 'I') + credentials.password};
}

FtpConnection::FtpConnection(cuid_t cuid, std::shared_ptr<SocketCore> socket, FtpLogin login,
                             std::string_view received)
    : cuid_(cuid), socket_(std::move(socket)), login_(std::move(login)), sendBuffer_(socket_),
      received_(received)
{}

bool FtpConnection::sendEprt(const SocketCore& listener)
{
  const Endpoint local = listener.getAddrInfo();
  const std::string family = local.family == AF_INET ? "1" : "2";
  return send("EPRT", '|' + family + '|' + local.addr + '|' + std::to_string(local.port) + '|');
}

bool FtpConnection::sendPort(const SocketCore& listener)
{
  const Endpoint local = listener.getAddrInfo();
  // PORT has no room for an IPv6 address.
  const std::string host =
      local.family == AF_INET ? util::replace(local.addr, ".", ",") : "0,0,0,0";
  // The port goes out as two decimal bytes, high one first: 50000 becomes 195,80, as 195 * 256 +
  // 80 = 50000.
  return send("PORT", host + ',' + std::to_string(local.port / 256) + ',' +
                          std::to_string(local.port % 256));
}

// Decoding comes before send(), so its check also finds a line break that was percent-encoded.
bool FtpConnection::sendWithPath(std::string_view verb, std::string_view encodedPath)
{
  return send(verb, util::percentDecode(encodedPath));
}

// Composes the line when the buffer is empty. With a rest still pending, the arguments are ignored
// and the rest is flushed, so a caller that got true must not call again, or the command goes out
// twice.
bool FtpConnection::send(std::string_view verb, std::optional<std::string_view> argument,
                         Logging logging)
{
  if (sendBuffer_.sendBufferIsEmpty()) {
    std::string line(verb);
    if (argument) {
      // A line break would end the command early, and the server would take the remainder for
      // another command.
      if (std::ranges::any_of(*argument, util::isCRLF)) {
        throw DlAbortEx(fmt("The argument of %s holds a line break.", line.c_str()),
                        error_code::FTP_PROTOCOL_ERROR);
      }
      line.append(" ").append(*argument);
    }
    line += "\r\n";
    KV_LOG_INFO(_("CUID#%ld - Requesting:\n%s"), cuid_,
                (logging == Logging::MASKED ? std::string(verb) + " ********" : line).c_str());
    sendBuffer_.pushStr(std::move(line));
  }
  sendBuffer_.send();
  return sendBuffer_.sendBufferIsEmpty();
}

// Looks into the buffer before it reads. If a 150 and a 226 reply arrive together, the first call
// returns the 150 and the next one the 226 without touching the socket.
std::optional<FtpReply> FtpConnection::receiveResponse()
{
  // Reading stops at a whole reply: a refusal must not be lost to the close that follows it.
  do {
    const int status = ftp::getStatus(received_);
    // With fewer than four bytes, a status of 0 may just mean that the rest has not arrived.
    if (status == 0 && received_.size() >= STATUS_PREFIX_LENGTH) {
      throw DlAbortEx(_("Invalid response."), error_code::FTP_PROTOCOL_ERROR);
    }
    if (const auto length = ftp::findEndOfResponse(received_)) {
      FtpReply reply{status, received_.substr(0, *length)};
      received_.erase(0, *length);
      KV_LOG_INFO(_("CUID#%ld - Response received:\n%s"), cuid_, reply.text.c_str());
      return reply;
    }
  } while (readMore());
  return std::nullopt;
}

bool FtpConnection::readMore()
{
  std::array<uint8_t, READ_SIZE> buffer;
  const size_t length = socket_->readData(buffer);
  // Zero bytes mean the end of the stream unless the socket still wants to read or write, in which
  // case there is just nothing yet.
  if (length == 0 && !socket_->wantRead() && !socket_->wantWrite()) {
    throw DlRetryEx(failure_texts::unexpectedEof());
  }
  if (const size_t total = received_.size() + length; total > MAX_RECV_BUFFER) {
    throw DlRetryEx(fmt("Max FTP recv buffer reached. length=%lu", total));
  }
  received_ += asChars(ByteView(buffer).first(length));
  return length > 0;
}

bool FtpConnection::hasBufferedResponse() const
{
  return ftp::findEndOfResponse(received_).has_value();
}

std::shared_ptr<SocketCore> FtpConnection::createServerSocket() const
{
  auto listener = std::make_shared<SocketCore>();
  // Port 0 lets the system choose a free one. sendEprt() and sendPort() read the choice back from
  // the listener.
  listener->bind(socket_->getAddrInfo().addr, 0, AF_UNSPEC);
  listener->beginListen();
  return listener;
}

} // namespace korvo
