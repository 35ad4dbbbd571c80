// The replies on an FTP control connection.

#include <vector>

#include "SocketPair.h"
#include "ftp/FtpConnection.h"
#include "ftp/ftp_reply.h"
#include "support/options.h"

namespace korvo::fuzz {

namespace {

// Collects the replies found when the stream arrives in pieces of `chunkSize`. A refusal ends the
// reading but keeps the replies that came before it, so they are compared too.
std::vector<std::string> cutReplies(std::string_view stream, size_t chunkSize)
{
  static const auto option = test::makeOption();
  const SocketPair pair;
  FtpConnection connection(1, pair.socket(), FtpLogin({}, *option));
  std::vector<std::string> replies;
  accepts([&] {
    for (size_t offset = 0; offset < stream.size(); offset += chunkSize) {
      pair.deliver(stream.substr(offset, chunkSize));
      // One chunk can complete several replies, so they are drained before the next is delivered.
      while (auto reply = connection.receiveResponse()) {
        replies.push_back(std::move(reply->text));
      }
    }
  });
  return replies;
}

} // namespace

void run(std::string_view input)
{
  const auto replies = cutReplies(input, input.size());
  // Where the stream is cut must not matter: 20 bytes arrive here as 7, 7 and 6.
  require(cutReplies(input, 7) == replies);
  for (const std::string& reply : replies) {
    // Separate calls to accepts let the next parser run after a refusal.
    accepts([&] { require(ftp::parseSizeReply(reply) >= 0); });
    accepts([&] { static_cast<void>(ftp::parsePasvReply(reply)); });
    accepts([&] { static_cast<void>(ftp::parsePwdReply(reply)); });
    static_cast<void>(ftp::parseMdtmReply(reply));
    static_cast<void>(ftp::parseEpsvReply(reply));
  }
}

} // namespace korvo::fuzz
