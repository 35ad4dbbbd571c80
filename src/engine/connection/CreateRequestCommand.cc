/*
 * Settles which file and which URI a connection will work on before any network activity starts.
 * The file comes from the write position of the first segment held, the request from that file's
 * pool of URIs, and initiateConnection() takes over from there. A request whose wake time still
 * lies ahead is given back and the command queues itself again, so file and URI are chosen afresh
 * on the next run.
 */
#include "engine/connection/CreateRequestCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/segment/Segment.h"
#include "storage/segment/SegmentMan.h"
#include "storage/uri/Request.h"

namespace korvo {

CreateRequestCommand::CreateRequestCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine)
    : AbstractCommand(cuid, nullptr, nullptr, group, engine, nullptr, nullptr, false)
{
  setStatus(STATUS_REALTIME_ONCE);
}

bool CreateRequestCommand::executeInternal()
{
  const DownloadContext& context = getDownloadContext();
  const auto file = context.findFileEntryByOffset(
      getSegments().empty() ? 0 : getSegments().front()->getPositionToWrite());
  // No offset lies within a file whose length is still unknown.
  setFileEntry(file ? file : context.getFirstFileEntry());

  const Option& option = getOption();
  // PREF_USE_HEAD matters only while the length reads 0; a dry run asks for the headers whatever
  // the length.
  const bool headOnly = (getFileEntry()->getLength() == 0 && option.getAsBool(PREF_USE_HEAD)) ||
                        option.getAsBool(PREF_DRY_RUN);
  setRequest(getFileEntry()->getRequest(
      getRequestGroup().getURISelector(), option.getAsBool(PREF_REUSE_URI), getUsedHosts(),
      option.get(PREF_REFERER), headOnly ? Request::METHOD_HEAD : Request::METHOD_GET));
  if (!getRequest()) {
    failForLackOfUris();
  }
  if (getRequest()->getWakeTime() > global::wallclock()) {
    KV_LOG_DEBUG("This request object is still sleeping.");
    // The request goes back to the pool before it is dropped, so that it can be picked again.
    getFileEntry()->poolRequest(getRequest());
    resetRequest();
    addCommandSelf();
    return false;
  }
  initiateConnection();
  return true;
}

void CreateRequestCommand::failForLackOfUris()
{
  if (SegmentMan* segmentMan = getSegmentMan()) {
    segmentMan->ignoreSegmentFor(*getFileEntry());
  }
  constexpr const char* MESSAGE = "No URI available.";
  // Carries the group's last error code on, so the failure tells what went wrong earlier and not
  // just that the URIs ran out.
  const error_code::Value code = getRequestGroup().getLastErrorCode();
  if (getOption().getAsBool(PREF_DRY_RUN)) {
    throw DownloadFailureException(MESSAGE, code);
  }
  throw DlAbortEx(MESSAGE, code);
}

} // namespace korvo
