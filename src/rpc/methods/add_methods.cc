#include <tuple>

#include "core/Exception.h"
#include "core/codec/base64.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/input/download_helper.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/OptionHandler.h"
#include "rpc/methods/methods.h"

namespace korvo::rpc {

namespace {

using Groups = RequestGroupMan::Groups;

/// The last two parameters of every method that adds downloads.
struct Placement {
  const Dict* options;
  const Integer* position;

  Placement(const Call& call, size_t index)
      : options(call.optional<Dict>(index)), position(call.optional<Integer>(index + 1))
  {}
};

/// Checks both parts of `placement`, so that nothing is made or saved for a call that will fail.
Option createRequestOption(const Call& call, const Placement& placement)
{
  Option option = call.getEngine().getOption();
  gatherOption(option, placement.options,
               [](const OptionHandler& handler) { return handler.getInitialOption(); });
  std::ignore = checkPosParam(placement.position);
  return option;
}

void enqueue(const Call& call, const Groups& groups, const Placement& placement)
{
  call.getQueue().insertReservedGroup(checkPosParam(placement.position).value_or(SIZE_MAX), groups);
  call.wakeEngine();
}

Result enqueueFirst(const Call& call, const Groups& groups, const Placement& placement,
                    const char* messageIfNone)
{
  if (groups.empty()) {
    throw DlAbortEx(messageIfNone);
  }
  enqueue(call, {groups.front()}, placement);
  return createGIDResponse(groups.front()->getGID());
}

/// XML-RPC has a type for bytes, which its parser has decoded already.
std::string getUpload(const Call& call)
{
  const std::string& text = call.required<String>(0).s();
  return call.isJsonRpc() ? base64::decode(text) : text;
}

struct UploadKind {
  const char* name;
  const char* suffix;
  PrefPtr fileOption;
};

/// Keeps the upload in the download directory, where a session file can refer to it, if the options
/// ask for that. Returns its path, or "".
std::string saveUpload(std::string_view data, const UploadKind& kind, Option& option)
{
  if (!option.getAsBool(PREF_RPC_SAVE_UPLOAD_METADATA)) {
    return {};
  }
  const std::string& dir = option.get(PREF_DIR);
  std::string path = util::applyDir(dir, util::toHex(message_digest::sha1(data)) + kind.suffix);
  if (!(File::isDir(dir) || File(dir).mkdirs() || dir.empty()) || !util::saveAs(path, data, true)) {
    KV_LOG_INFO("Uploaded %s data was not saved. Failed to write file %s", kind.name, path.c_str());
    return {};
  }
  KV_LOG_INFO("Uploaded %s data was saved as %s", kind.name, path.c_str());
  option.put(kind.fileOption, path);
  return path;
}

} // namespace

Result addUri(Call& call)
{
  const auto uris = toStringList(&call.required<List>(0));
  const Placement placement(call, 1);
  if (uris.empty()) {
    throw DlAbortEx("URI is not provided.");
  }
  Groups groups;
  createRequestGroupForUri(groups, createRequestOption(call, placement), uris,
                           {.ignoreForceSequential = true, .ignoreLocalPath = true});
  return enqueueFirst(call, groups, placement, "No URI to download.");
}

Result addTorrent(Call& call)
{
  const std::string data = getUpload(call);
  const auto webSeeds = toStringList(call.optional<List>(1));
  const Placement placement(call, 2);
  Option option = createRequestOption(call, placement);
  const std::string path = saveUpload(data, {"torrent", ".torrent", PREF_TORRENT_FILE}, option);
  Groups groups;
  createRequestGroupForBitTorrent(groups, option, webSeeds, path, data);
  return enqueueFirst(call, groups, placement, "No Torrent to download.");
}

Result addMetalink(Call& call)
{
  const std::string data = getUpload(call);
  const Placement placement(call, 1);
  Option option = createRequestOption(call, placement);
  // To the helper below, no data means the file that the session's own options name.
  if (data.empty()) {
    throw DlAbortEx("Could not parse Metalink XML document.", error_code::METALINK_PARSE_ERROR);
  }
  const bool saved = !saveUpload(data, {"metalink", ".meta4", PREF_METALINK_FILE}, option).empty();
  Groups groups;
  createRequestGroupForMetalink(groups, option, saved ? std::string_view() : data);
  enqueue(call, groups, placement);

  auto gids = List::g();
  for (const auto& group : groups) {
    gids->append(createGIDResponse(group->getGID()));
  }
  return gids;
}

} // namespace korvo::rpc
