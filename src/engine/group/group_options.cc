/*
 * Turns the text of the checksum, file selection and index-out options into settings of a download
 * context; the functions read the options and write only to the context.
 */
#include "engine/group/group_options.h"

#include "core/io/paths.h"
#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

void applyChecksum(DownloadContext& context, const Option& option)
{
  // "SHA-1=0A1B" gives the type "sha-1" and the two digest bytes 0x0a and 0x1b.
  const auto [type, digest] = util::divide(option.get(PREF_CHECKSUM), '=');
  context.setDigest(util::toLower(type), util::fromHex(digest));
}

void applyFileSelection(DownloadContext& context, const Option& option)
{
  SegList<int> indexes = util::parseIntSegments(option.get(PREF_SELECT_FILE));
  indexes.normalize();
  context.setFileFilter(std::move(indexes));
}

void applyIndexOut(DownloadContext& context, const Option& option)
{
  for (const auto& [index, path] : util::createIndexPaths(option.get(PREF_INDEX_OUT))) {
    context.setFilePathWithIndex(index, util::applyDir(option.get(PREF_DIR), path));
  }
}

} // namespace korvo
