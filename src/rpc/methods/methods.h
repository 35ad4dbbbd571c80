#pragma once

#include "rpc/methods/Call.h"

// The remote methods "korvo.*", with their parameters. A "?" marks one that may be left out.

namespace korvo::rpc {

// add_methods.cc

Result addUri(Call& call);      ///< URIs, options?, position?
Result addTorrent(Call& call);  ///< data, web seeds?, options?, position?
Result addMetalink(Call& call); ///< data, options?, position?

// control_methods.cc

Result remove(Call& call);      ///< GID
Result forceRemove(Call& call); ///< GID
Result pause(Call& call);       ///< GID
Result forcePause(Call& call);  ///< GID
Result pauseAll(Call& call);
Result forcePauseAll(Call& call);
Result unpause(Call& call); ///< GID
Result unpauseAll(Call& call);
Result changePosition(Call& call);     ///< GID, position, mode
Result changeUri(Call& call);          ///< GID, file index, URIs to delete, URIs to add, position?
Result changeOption(Call& call);       ///< GID, options
Result changeGlobalOption(Call& call); ///< options
Result purgeDownloadResult(Call& call);
Result removeDownloadResult(Call& call); ///< GID

// status_methods.cc

Result tellStatus(Call& call);  ///< GID, keys?
Result tellActive(Call& call);  ///< keys?
Result tellWaiting(Call& call); ///< offset, count, keys?
Result tellStopped(Call& call); ///< offset, count, keys?

// detail_methods.cc

Result getUris(Call& call);    ///< GID
Result getFiles(Call& call);   ///< GID
Result getPeers(Call& call);   ///< GID
Result getServers(Call& call); ///< GID
Result getOption(Call& call);  ///< GID
Result getGlobalOption(Call& call);
Result getGlobalStat(Call& call);

// session_methods.cc

Result getVersion(Call& call);
Result getSessionInfo(Call& call);
Result shutdown(Call& call);
Result forceShutdown(Call& call);
Result saveSession(Call& call);

} // namespace korvo::rpc
