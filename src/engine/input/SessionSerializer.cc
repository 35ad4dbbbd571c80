/*
 * Turns the download queue into the text of an input file, and writes or hashes that text.
 * serialize() walks the stopped, active and waiting downloads and passes those worth keeping to
 * one SessionText, which drops repeated GIDs. An entry is a line of TAB-separated URIs followed by
 * indented option lines, gid first, which is the form UriListParser reads. Saving under a name
 * goes through a temporary file that is renamed at the end.
 */
#include "engine/input/SessionSerializer.h"

#include <unordered_set>

#include "core/crypto/MessageDigest.h"
#include "core/io/BufferedFile.h"
#include "core/io/File.h"
#include "core/io/GZipFile.h"
#include "core/io/paths.h"
#include "core/text/chars.h"
#include "core/text/coding.h"
#include "core/text/strings.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/MetadataInfo.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "options/Option.h"
#include "options/OptionParser.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

bool isWorthSaving(const DownloadResult& download)
{
  switch (download.result) {
  case error_code::FINISHED:
  case error_code::REMOVED:
    return download.option->getAsBool(PREF_FORCE_SAVE);
  case error_code::RESOURCE_NOT_FOUND:
  case error_code::MAX_FILE_NOT_FOUND:
    return download.option->getAsBool(PREF_SAVE_NOT_FOUND);
  default:
    return true;
  }
}

/// A download that stops only in order to restart is not paused.
bool isPaused(const RequestGroup& group)
{
  return group.isPauseRequested() && !group.isRestartRequested();
}

/// The text of a session file, in which each GID has at most one entry.
class SessionText {
public:
  void add(const DownloadResult& download, bool paused)
  {
    // A part is made again by its parent, and follow-ups stand for the download that gave them.
    if (download.belongsTo != 0 || !download.followedBy.empty()) {
      return;
    }
    // A download with metadata info is saved by its source, any other by its mirrors. If no URI
    // line was written, the options must be left out too, or they would attach to the entry
    // before.
    if (download.metadataInfo ? addMetadataSource(*download.metadataInfo) : addMirrors(download)) {
      if (paused) {
        addOption(PREF_PAUSE, KV_V_TRUE);
      }
      addOwnOptions(*download.option);
    }
  }

  [[nodiscard]] std::string take() { return std::move(text_); }

private:
  bool addMetadataSource(const MetadataInfo& source)
  {
    // Several downloads can share one source GID; the first to be added writes the entry.
    if (!source.hasGroupId() || !written_.insert(source.getGID()).second) {
      return false;
    }
    // Read back, such a path would be a comment or an option, and its options the previous entry's.
    if (source.getUri().starts_with('#') || source.getUri().starts_with(' ')) {
      // "#a.torrent" becomes "./#a.torrent", the same relative path.
      text_ += "./";
    }
    addUri(source.getUri());
    endUriLine(source.getGID());
    return true;
  }

  bool addMirrors(const DownloadResult& download)
  {
    const kv_gid_t gid = download.gid->getNumericId();
    if (!written_.insert(gid).second || download.fileEntries.empty()) {
      return false;
    }
    const FileEntry& file = *download.fileEntries.front();
    std::unordered_set<std::string_view> seen;
    for (const auto* uris : {&file.getRemainingUris(), &file.getSpentUris()}) {
      for (const std::string& uri : *uris) {
        // Remaining {a, b, a} and spent {b, c} are written as a, b, c.
        if (seen.insert(uri).second) {
          addUri(uri);
          text_ += '\t';
        }
      }
    }
    if (seen.empty()) {
      return false;
    }
    endUriLine(gid);
    return true;
  }

  /// A URI may come from a stranger, and must not be able to start a line or another URI.
  void addUri(std::string_view uri)
  {
    for (const char c : uri) {
      if (util::isOneOf(c, "\r\n\t")) {
        // A TAB becomes %09 and a line feed %0A.
        text_ += util::percentEncode(std::string_view(&c, 1));
      } else {
        text_ += c;
      }
    }
  }

  void endUriLine(kv_gid_t gid)
  {
    text_ += '\n';
    addOption(PREF_GID, GroupId::toHex(gid));
  }

  void addOwnOptions(const Option& option)
  {
    for (const OptionHandler* handler : OptionParser::getInstance()->findAll()) {
      const PrefPtr pref = handler->getPref();
      // Inherited values are left out, as are options that overlayEntryOptions() would not take
      // from an entry anyway.
      if (!handler->getInitialOption() || !option.definedLocal(pref)) {
        continue;
      }
      if (handler->getCumulative()) {
        // A cumulative value holds its items separated by line feeds; written in one piece, the
        // second item would start a line of its own and be read as a URI.
        for (const std::string_view item : util::splitIter(option.get(pref), '\n')) {
          addOption(pref, item);
        }
      } else {
        addOption(pref, option.get(pref));
      }
    }
  }

  void addOption(PrefPtr pref, std::string_view value)
  {
    // The leading space is what makes UriListParser take the line for an option.
    text_.append(" ").append(pref->name).append("=").append(value).append("\n");
  }

  std::string text_;
  std::unordered_set<kv_gid_t> written_;
};

std::string serialize(const RequestGroupMan& queue)
{
  SessionText text;
  const auto addStopped = [&](const auto& results) {
    for (const auto& result : results) {
      if (isWorthSaving(*result)) {
        text.add(*result, false);
      }
    }
  };
  // The first entry for a GID wins, so stopped results take precedence over groups still in the
  // queue.
  addStopped(queue.getUnfinishedDownloadResults());
  addStopped(queue.getDownloadResults());
  for (const auto& group : queue.getRequestGroups()) {
    const auto result = group->createDownloadResult();
    const bool over =
        result->result == error_code::FINISHED || result->result == error_code::REMOVED;
    // Unlike a stopped result, an active group is kept on a not-found error whatever the options
    // say.
    if (!over || isWorthSaving(*result)) {
      text.add(*result, isPaused(*group));
    }
  }
  for (const auto& group : queue.getReservedGroups()) {
    text.add(*group->createDownloadResult(), isPaused(*group));
  }
  return text.take();
}

std::unique_ptr<IOFile> createPrivateFile(const std::string& path, bool compressed)
{
  if (compressed) {
    return std::make_unique<GZipFile>(path, IOFile::WRITE, FileAccess::OWNER_ONLY);
  }
  return std::make_unique<BufferedFile>(path, IOFile::WRITE, FileAccess::OWNER_ONLY);
}

} // namespace

bool SessionSerializer::save(const std::string& filename) const
{
  File temporary(filename + util::TEMP_SUFFIX);
  // The final name decides on compression, since the temporary one ends in the suffix.
  const auto file = createPrivateFile(temporary.getPath(), filename.ends_with(".gz"));
  // The order matters: closing can still flush data and fail, and the rename must not happen
  // unless everything before it succeeded. On failure the previous session file stays in place.
  return *file && save(*file) && file->close() == 0 && temporary.renameTo(filename);
}

bool SessionSerializer::save(IOFile& file) const
{
  const std::string text = serialize(queue_);
  return file.write(text) == text.size();
}

std::string SessionSerializer::calculateHash() const
{
  return message_digest::sha1(serialize(queue_));
}

} // namespace korvo
