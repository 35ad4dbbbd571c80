// The files that korvo reads back or is given. The first byte chooses the reader.

#include <sys/socket.h>

#include "dht/routing/routing_table_file.h"
#include "engine/input/UriListParser.h"
#include "fuzz.h"
#include "http/auth/Netrc.h"
#include "http/cookie/CookieStorage.h"
#include "options/Option.h"
#include "options/OptionParser.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "storage/uri/ServerStatMan.h"
#include "support/options.h"

namespace korvo::fuzz {

namespace {

void loadControlFile(std::string_view content)
{
  constexpr int64_t LENGTH = 100'000;
  static const auto option = test::makeOption({{"allow-piece-length-change", "true"}});
  static const std::string dataFile = asFile(std::string(LENGTH, 'x'), "data");
  // Written anew for each input beside the data file, which is made once. The name is the data
  // file's plus ".korvo", since load is given no path.
  asFile(content, "data.korvo");

  // Three pieces of 32768 bytes cover 98304, which leaves 1696 for a short fourth.
  const auto context = std::make_shared<DownloadContext>(32_KiB, LENGTH, dataFile);
  const auto pieces = std::make_shared<DefaultPieceStorage>(context, *option);
  pieces->initStorage();
  DefaultBtProgressInfoFile(context, pieces, *option).load();
  // Counting that last piece as a full one would give 131072 and break the upper bound.
  require(0 <= pieces->getCompletedLength() && pieces->getCompletedLength() <= LENGTH);
}

void readInputFile(const std::string& path)
{
  UriListParser parser(path);
  while (parser.hasNext()) {
    // Fresh for every entry, so that no URI or option carries over from the one before.
    std::vector<std::string> uris;
    Option option;
    parser.parseNext(uris, option);
  }
}

} // namespace

void run(std::string_view input)
{
  // takeByte has already shortened `input` when a case uses it, so the readers do not see the
  // choosing byte. An empty input yields 0 and ends up in the default case.
  switch (takeByte(input)) {
  case 'c':
    loadControlFile(input);
    break;
  case 'i':
    readInputFile(asFile(input));
    break;
  case 'k':
    CookieStorage().load(asFile(input), 0);
    break;
  case 'n':
    Netrc().parse(asFile(input));
    break;
  case '4':
    DHTRoutingTableDeserializer(AF_INET).deserialize(asFile(input));
    break;
  case '6':
    DHTRoutingTableDeserializer(AF_INET6).deserialize(asFile(input));
    break;
  case 's':
    ServerStatMan().load(asFile(input));
    break;
  default:
    // The option parser takes the text itself, so no file is written here.
    Option option;
    OptionParser::getInstance()->parse(option, input);
  }
}

} // namespace korvo::fuzz
