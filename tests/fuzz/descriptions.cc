// What describes a download: torrents, magnet links and Metalink documents. Whatever one says, its
// files stay inside the download folder.

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "bittorrent/metainfo/metainfo.h"
#include "core/io/OutputFile.h"
#include "engine/group/RequestGroup.h"
#include "engine/input/download_helper.h"
#include "fuzz.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "support/options.h"

void korvo::fuzz::run(std::string_view input)
{
  static const auto option = test::makeOption({{"dir", "/d"}});

  if (input.starts_with("magnet:")) {
    const auto attributes = bittorrent::parseMagnet(input);
    const auto again = bittorrent::parseMagnet(bittorrent::torrent2Magnet(*attributes));
    require(again->infoHash == attributes->infoHash);
    return;
  }

  std::vector<std::shared_ptr<RequestGroup>> groups;
  if (input.starts_with('d')) {
    createRequestGroupForBitTorrent(groups, *option, {}, "", input);
    NullOutputFile nowhere;
    bittorrent::print(nowhere, *groups.at(0)->getDownloadContext());
  } else if (!input.empty()) {
    createRequestGroupForMetalink(groups, *option, input);
  }
  for (const auto& group : groups) {
    for (const auto& file : group->getDownloadContext()->getFileEntries()) {
      // A download without a path yet takes its name from a URI later on.
      require(group->isInMemoryDownload() || file->getPath().empty() ||
              staysInside(file->getPath(), "/d"));
    }
  }
}
