/*
 * Builds the nested values that replies have in common: the URIs of a file, the files of a
 * download and the metadata of a torrent. createFileEntries calls createUriEntries for each file,
 * and the caller owns what a function returns. The functions keep no state and only read their
 * arguments.
 */
#include "rpc/methods/structs.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/text/numbers.h"
#include "rpc/methods/Call.h"
#include "storage/model/FileEntry.h"

namespace korvo::rpc {

std::unique_ptr<List> createUriEntries(const FileEntry& file)
{
  auto entries = List::g();
  const auto append = [&](const UriList& uris, const char* status) {
    for (const std::string& uri : uris) {
      auto entry = Dict::g();
      entry->put("uri", uri);
      entry->put("status", status);
      entries->append(std::move(entry));
    }
  };
  append(file.getSpentUris(), "used");
  append(file.getRemainingUris(), "waiting");
  return entries;
}

std::unique_ptr<List> createFileEntries(std::span<const std::shared_ptr<FileEntry>> files,
                                        std::span<const int64_t> completedLengths)
{
  auto entries = List::g();
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& file = *files[i];
    auto entry = Dict::g();
    // Files are numbered from 1 in the reply but read from 0 here: files[0] and
    // completedLengths[0] go out under the index "1".
    entry->put("index", util::uitos(i + 1));
    entry->put("path", file.getPath());
    entry->put("length", util::itos(file.getLength()));
    entry->put("completedLength", util::itos(completedLengths[i]));
    entry->put("selected", toText(file.isRequested()));
    entry->put("uris", createUriEntries(file));
    entries->append(std::move(entry));
  }
  return entries;
}

std::unique_ptr<Dict> gatherBitTorrentMetadata(const TorrentAttribute& torrent)
{
  auto entry = Dict::g();
  if (!torrent.comment.empty()) {
    entry->put("comment", torrent.comment);
  }
  if (torrent.creationDate != 0) {
    // Sent as an Integer, unlike the numbers in the file entries, which are text.
    entry->put("creationDate", Integer::g(torrent.creationDate));
  }
  if (torrent.mode != BT_FILE_MODE_NONE) {
    entry->put("mode", bittorrent::getModeString(torrent.mode));
  }
  auto tiers = List::g();
  for (const auto& tier : torrent.announceList) {
    tiers->append(toList(tier));
  }
  // Sent even when there are no trackers, while the other fields are left out when they are unset.
  entry->put("announceList", std::move(tiers));
  if (!torrent.name.empty()) {
    auto info = Dict::g();
    info->put("name", torrent.name);
    entry->put("info", std::move(info));
  }
  return entry;
}

} // namespace korvo::rpc
