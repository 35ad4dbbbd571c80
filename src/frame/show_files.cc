/*
 * Prints what torrent and metalink files contain to the global console. showFiles() writes a
 * heading for each path, guesses the file's kind, torrent first, and hands it to the matching
 * function. A torrent is loaded into a temporary DownloadContext, while a metalink is parsed into
 * entries that are turned into file entries for printing.
 */
#include "frame/show_files.h"

#include "bittorrent/metainfo/metainfo.h"
#include "core/Exception.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/input/ProtocolDetector.h"
#include "metalink/MetalinkEntry.h"
#include "metalink/metalink_helper.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/file_list.h"

namespace korvo {

void showTorrentFile(const std::string& path)
{
  DownloadContext context;
  // The loader gets a default-constructed Option, so the user's settings do not reach it.
  bittorrent::load(path, context, Option());
  bittorrent::print(*global::cout(), context);
}

void showMetalinkFile(const std::string& path, const Option& option)
{
  const auto entries = metalink::parseAndQuery(path, option, option.get(PREF_METALINK_BASE_URI));
  OutputFile& console = *global::cout();
  util::toStream(MetalinkEntry::toFileEntry(entries), console);
  console.write("\n");
  console.flush();
}

void showFiles(std::span<const std::string> paths, const Option& option)
{
  OutputFile& console = *global::cout();
  for (const std::string& path : paths) {
    console.write(">>> ");
    // The path may be a URI with a password in it, which must not show up on the console.
    console.printf(_("Printing the contents of file '%s'..."), uri::maskPassword(path).c_str());
    console.write("\n");
    // The try block sits inside the loop, so a recoverable failure costs one file and not the rest
    // of the list.
    try {
      if (ProtocolDetector::guessTorrentFile(path)) {
        showTorrentFile(path);
      } else if (ProtocolDetector::guessMetalinkFile(path)) {
        showMetalinkFile(path, option);
      } else {
        console.printf("%s\n\n", _("This file is neither Torrent nor Metalink file. Skipping."));
      }
    } catch (const RecoverableException& e) {
      console.printf("%s\n", e.stackTrace().c_str());
    }
  }
}

} // namespace korvo
