/*
 * Looks up a hook command in the options and starts it with facts about the download; an empty
 * command does nothing.
 */
#include "engine/report/hooks.h"

#include "core/process/process.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"

namespace korvo::util {

void executeHookByOptName(const RequestGroup& group, const Option& option, PrefPtr pref)
{
  const std::string& command = option.get(pref);
  if (command.empty()) {
    return;
  }
  size_t numFiles = 0;
  std::string firstPath;
  // A download held in memory reports 0 files and an empty path, as does one without requested
  // files.
  if (!group.isInMemoryDownload()) {
    const DownloadContext& context = *group.getDownloadContext();
    numFiles = context.countRequestedFileEntry();
    if (const auto file = context.getFirstRequestedFileEntry()) {
      firstPath = file->getPath();
    }
  }
  executeHook(command, GroupId::toHex(group.getGID()), numFiles, firstPath);
}

} // namespace korvo::util
