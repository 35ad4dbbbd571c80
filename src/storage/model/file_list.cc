/*
 * Turns a download's file entries into text for display. The list form of writeFilePath() picks
 * the first requested entry and has the single form append its name, while toStream() prints each
 * entry, requested or not.
 */
#include "storage/model/file_list.h"

#include <algorithm>

#include "core/io/OutputFile.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/uri/uri.h"
#include "storage/model/FileEntry.h"

namespace korvo {

void writeFilePath(std::string& out, const FileEntry& entry, bool memory)
{
  if (!entry.getPath().empty()) {
    out += memory ? "[MEMORY]" + entry.getBasename() : entry.getPath();
    return;
  }
  // This is the order of FileEntry::getUris(), so the URI shown is the first of that list.
  const UriList& uris =
      entry.getSpentUris().empty() ? entry.getRemainingUris() : entry.getSpentUris();
  out += uris.empty() ? "n/a" : uri::maskPassword(uris.front());
}

void writeFilePath(std::string& out, std::span<const std::shared_ptr<FileEntry>> entries,
                   bool memory)
{
  const auto first = std::ranges::find_if(entries, &FileEntry::isRequested);
  if (first == entries.end()) {
    out += "n/a";
    return;
  }
  writeFilePath(out, **first, memory);
  const auto more = std::ranges::count_if(std::next(first), entries.end(), &FileEntry::isRequested);
  // With three requested files this appends " (2more)". The count is left out when a URI or "n/a"
  // stands in for the path.
  if (more > 0 && !(*first)->getPath().empty()) {
    out += fmt(" (%ldmore)", more);
  }
}

void util::toStream(std::span<const std::shared_ptr<FileEntry>> entries, OutputFile& out)
{
  out.printf("%s\nidx|path/length\n"
             "===+===========================================================================\n",
             _("Files:"));
  int number = 0;
  for (const auto& entry : entries) {
    out.printf("%3d|%s\n   |%sB (%s)\n"
               "---+---------------------------------------------------------------------------\n",
               ++number, entry->getPath().c_str(), abbrevSize(entry->getLength()).c_str(),
               itos(entry->getLength(), true).c_str());
  }
}

} // namespace korvo
