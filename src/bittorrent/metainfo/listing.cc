/*
 * Prints a loaded torrent as text for a person to read. print() fetches the TorrentAttribute from
 * the context and writes the sections in a fixed order, with helpers for the parts that may be
 * absent or repeat. What the torrent says about itself comes from the attribute, while sizes,
 * piece count and files come from the context.
 */
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "bittorrent/metainfo/metainfo.h"
#include "core/io/OutputFile.h"
#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "core/time/Time.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/file_list.h"

namespace korvo::bittorrent {

namespace {

void printDescription(OutputFile& out, const TorrentAttribute& attrs)
{
  if (!attrs.comment.empty()) {
    out.printf("Comment: %s\n", attrs.comment.c_str());
  }
  // 0 stands for a document without a date, so the epoch itself is never shown.
  if (attrs.creationDate != 0) {
    // Empty for a year that the calendar cannot hold.
    if (const std::string date = Time(attrs.creationDate).toHTTPDate(); !date.empty()) {
      out.printf("Creation Date: %s\n", date.c_str());
    }
  }
  if (!attrs.createdBy.empty()) {
    out.printf("Created By: %s\n", attrs.createdBy.c_str());
  }
}

void printTrackers(OutputFile& out, const AnnounceTiers& tiers)
{
  // The heading appears even with no tracker, unlike those of the web seeds and nodes. Each tier
  // takes one line: {{a, b}, {c}} gives " a b" and then " c".
  out.write("Announce:\n");
  for (const auto& tier : tiers) {
    for (const auto& uri : tier) {
      out.printf(" %s", uri.c_str());
    }
    out.write("\n");
  }
}

void printOtherSources(OutputFile& out, const TorrentAttribute& attrs)
{
  if (!attrs.urlList.empty()) {
    out.write("URL List:\n");
    for (const auto& uri : attrs.urlList) {
      out.printf(" %s\n", uri.c_str());
    }
  }
  if (!attrs.nodes.empty()) {
    out.write("Nodes:\n");
    for (const auto& [host, port] : attrs.nodes) {
      out.printf(" %s:%u\n", host.c_str(), port);
    }
  }
}

} // namespace

void print(OutputFile& out, const DownloadContext& context)
{
  // Throws for a context that is not a torrent's, and does so before any output.
  const TorrentAttribute& attrs = *getTorrentAttrs(context);
  out.write("*** BitTorrent File Information ***\n");
  printDescription(out, attrs);
  out.printf("Mode: %s\n", getModeString(attrs.mode));
  printTrackers(out, attrs.announceList);
  out.printf("Info Hash: %s\n", util::toHex(attrs.infoHash).c_str());
  out.printf("Piece Length: %sB\n", util::abbrevSize(context.getPieceLength()).c_str());
  out.printf("The Number of Pieces: %lu\n", context.getNumPieces());
  out.printf("Total Length: %sB (%s)\n", util::abbrevSize(context.getTotalLength()).c_str(),
             util::itos(context.getTotalLength(), true).c_str());
  printOtherSources(out, attrs);
  out.printf("Name: %s\n", attrs.name.c_str());
  out.printf("Magnet URI: %s\n", torrent2Magnet(attrs).c_str());
  util::toStream(context.getFileEntries(), out);
}

} // namespace korvo::bittorrent
