/*
 * Moves the front URI out of the file's remaining list, so repeated calls walk through it; an
 * empty list gives an empty string.
 */
#include "storage/uri/InorderURISelector.h"

#include "storage/model/FileEntry.h"

namespace korvo {

std::string InorderURISelector::select(FileEntry& fileEntry, const UsedHosts& /*usedHosts*/)
{
  UriList& uris = fileEntry.getRemainingUris();
  if (uris.empty()) {
    return {};
  }
  std::string uri = std::move(uris.front());
  uris.erase(uris.begin());
  return uri;
}

} // namespace korvo
