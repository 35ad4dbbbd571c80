/*
 * Chooses the first command by the request's protocol: HTTP and HTTPS share one, FTP has its own,
 * and anything else aborts. The hints for HTTP are set on the request before the command is built,
 * so they are in place when it runs.
 */
#include "engine/connection/InitiateConnectionCommandFactory.h"

#include "core/Exception.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/group/RequestGroup.h"
#include "ftp/FtpInitiateConnectionCommand.h"
#include "http/client/HttpInitiateConnectionCommand.h"
#include "options/Option.h"
#include "storage/uri/Request.h"

namespace korvo {

std::unique_ptr<Command> InitiateConnectionCommandFactory::createInitiateConnectionCommand(
    cuid_t cuid, const std::shared_ptr<Request>& request,
    const std::shared_ptr<FileEntry>& fileEntry, RequestGroup& group, DownloadEngine& engine)
{
  const std::string& protocol = request->getProtocol();
  if (protocol == "http" || protocol == "https") {
    const Option& option = *group.getOption();
    // The options only switch hints on; one that is off leaves the request's present value alone.
    if (option.getAsBool(PREF_ENABLE_HTTP_KEEP_ALIVE)) {
      request->setKeepAliveHint(true);
    }
    if (option.getAsBool(PREF_ENABLE_HTTP_PIPELINING)) {
      request->setPipeliningHint(true);
    }
    return std::make_unique<HttpInitiateConnectionCommand>(cuid, request, fileEntry, group, engine);
  }
  if (protocol != "ftp") {
    throw DlAbortEx(fmt("%s is not supported yet.", protocol.c_str()));
  }
  // A path that ends in a slash names no file to fetch. The password is masked because the message
  // contains the URI.
  if (request->getFile().empty()) {
    throw DlAbortEx(fmt("FTP/SFTP URI %s doesn't contain file path.",
                        uri::maskPassword(request->getUri()).c_str()));
  }
  return std::make_unique<FtpInitiateConnectionCommand>(cuid, request, fileEntry, group, engine);
}

} // namespace korvo
