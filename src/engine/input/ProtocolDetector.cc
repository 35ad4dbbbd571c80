/*
 * Sorts arguments by URI syntax, by a trial parse as a magnet link, or by the first bytes of the
 * file they name. The file tests compare a signature only, so a match does not promise that the
 * whole file will parse.
 */
#include "engine/input/ProtocolDetector.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "core/Exception.h"
#include "core/io/BufferedFile.h"
#include "core/uri/uri_split.h"

namespace korvo {

namespace {

bool fileStartsWith(const std::string& path, std::string_view signature)
{
  std::string start(signature.size(), '\0');
  // A file shorter than the signature gives a short read and so no match.
  return BufferedFile(path, IOFile::READ).read(asMutableBytes(start)) == start.size() &&
         start == signature;
}

} // namespace

bool ProtocolDetector::isStreamProtocol(std::string_view text)
{
  return uri_split(text).has_value();
}

bool ProtocolDetector::guessTorrentMagnet(const std::string& text)
{
  try {
    return bittorrent::parseMagnet(text) != nullptr;
  } catch (const RecoverableException&) {
    return false;
  }
}

bool ProtocolDetector::guessTorrentFile(const std::string& path)
{
  // A bencoded dictionary begins with "d".
  return fileStartsWith(path, "d");
}

bool ProtocolDetector::guessMetalinkFile(const std::string& path)
{
  return fileStartsWith(path, "<?xml");
}

} // namespace korvo
