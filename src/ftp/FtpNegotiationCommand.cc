/*
 * Negotiates an FTP download as a state machine, from the greeting to an open data connection. The
 * states log in, change to the file's directory, ask for its time and size, set up a data
 * connection in active or passive mode, and send REST and RETR. Each step either moves `sequence_`
 * on or leaves it in place until a socket event runs the command again. The first connection to
 * learn the size also prepares the storage, and is parked while the integrity check runs. At the
 * end, an FtpDownloadCommand takes over both connections, or the control connection is offered to
 * the pool.
 */
#include "ftp/FtpNegotiationCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "engine/connection/download_setup.h"
#include "engine/connection/failure_texts.h"
#include "engine/group/RequestGroup.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "ftp/FtpDownloadCommand.h"
#include "ftp/ftp_reply.h"
#include "http/client/HttpConnection.h"
#include "http/client/ProxyCommands.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/Segment.h"
#include "storage/segment/SegmentMan.h"
#include "storage/uri/Request.h"
#include "storage/uri/URISelector.h"

namespace korvo {

namespace {

constexpr int FILE_UNAVAILABLE = 550;

} // namespace

FtpNegotiationCommand::FtpNegotiationCommand(const AbstractCommand& previous,
                                             const std::shared_ptr<FtpConnection>& connection,
                                             Seq start)
    : FtpCommand(previous, connection, connection->getSocket()), sequence_(start)
{
  // A new connection first gets the connect timeout. awaitGreeting() replaces it with the group's.
  if (start == SEQ_RECV_GREETING) {
    setTimeout(std::chrono::seconds(getOption().getAsInt(PREF_CONNECT_TIMEOUT)));
  }
  // Writability serves as the first wake-up, both for a connection still being made and for a
  // pooled one that is ready to send.
  setWriteCheckSocket(getSocket());
}

FtpNegotiationCommand::~FtpNegotiationCommand() = default;

bool FtpNegotiationCommand::executeInternal()
{
  // Steps run back to back until one has to wait or the negotiation ends, so one call can handle
  // several replies that arrived together.
  while (processSequence()) {
  }
  if (sequence_ == SEQ_EXIT) {
    return true;
  }
  // The command resumes with the data connection after the file check. Queueing it here as well
  // would leave it in two places at once.
  if (sequence_ == SEQ_FILE_PREPARATION) {
    // The job that holds the command queues it again.
    sequence_ = SEQ_PREPARE_DATA_CONNECTION;
  } else {
    addCommandSelf();
  }
  return false;
}

// Does the work of the current state. True means that the next state can run at once. False means
// a wait, or one of the two states that have no step of their own.
bool FtpNegotiationCommand::processSequence()
{
  using Self = FtpNegotiationCommand;
  FtpConnection& ftp = *getFtpConnection();
  const std::string& file = getRequest()->getFile();
  switch (sequence_) {
  case SEQ_RECV_GREETING:
    return awaitGreeting();
  case SEQ_SEND_USER:
    return afterSending(ftp.sendUser(), SEQ_RECV_USER);
  case SEQ_RECV_USER:
    return receive(&Self::recvUser);
  case SEQ_SEND_PASS:
    return afterSending(ftp.sendPass(), SEQ_RECV_PASS);
  case SEQ_RECV_PASS:
    // A password that is refused gives another status than 230, and expect() throws.
    return expect(230, SEQ_SEND_TYPE);
  case SEQ_SEND_TYPE:
    return afterSending(ftp.sendType(), SEQ_RECV_TYPE);
  case SEQ_RECV_TYPE:
    return expect(200, SEQ_SEND_PWD);
  case SEQ_SEND_PWD:
    return afterSending(ftp.sendPwd(), SEQ_RECV_PWD);
  case SEQ_RECV_PWD:
    return receive(&Self::recvPwd);

  case SEQ_SEND_CWD_PREP:
    return sendCwdPrep();
  case SEQ_SEND_CWD:
    return afterSending(ftp.sendCwd(cwdDirs_.front()), SEQ_RECV_CWD);
  case SEQ_RECV_CWD:
    return receive(&Self::recvCwd);
  case SEQ_SEND_MDTM:
    return afterSending(ftp.sendMdtm(file), SEQ_RECV_MDTM);
  case SEQ_RECV_MDTM:
    return receive(&Self::recvMdtm);
  case SEQ_SEND_SIZE:
    return afterSending(ftp.sendSize(file), SEQ_RECV_SIZE);
  case SEQ_RECV_SIZE:
    return receive(&Self::recvSize);

  case SEQ_PREPARE_DATA_CONNECTION:
    return prepareDataConnection();
  case SEQ_SEND_EPRT:
    return afterSending(ftp.sendEprt(*serverSocket_), SEQ_RECV_EPRT);
  case SEQ_RECV_EPRT:
    return receive(&Self::recvEprt);
  case SEQ_SEND_PORT:
    return afterSending(ftp.sendPort(*serverSocket_), SEQ_RECV_PORT);
  case SEQ_RECV_PORT:
    // In active mode the server makes the data connection after RETR, so nothing has to be
    // connected before REST.
    return expect(200, SEQ_SEND_REST);
  case SEQ_SEND_EPSV:
    return afterSending(ftp.sendEpsv(), SEQ_RECV_EPSV);
  case SEQ_RECV_EPSV:
    return receive(&Self::recvEpsv);
  case SEQ_SEND_PASV:
    return afterSending(ftp.sendPasv(), SEQ_RECV_PASV);
  case SEQ_RECV_PASV:
    return receive(&Self::recvPasv);
  case SEQ_RESOLVE_PROXY:
    return resolveProxy();
  case SEQ_SEND_TUNNEL_REQUEST:
    return sendTunnelRequest();
  case SEQ_RECV_TUNNEL_RESPONSE:
    // While the proxy's response is incomplete, goOn() is not evaluated and the state stays here.
    return receiveTunnelResponse(*tunnel_) && goOn(SEQ_SEND_REST_PASV);

  case SEQ_SEND_REST_PASV:
    return sendRestPasv();
  case SEQ_SEND_REST:
    return afterSending(ftp.sendRest(getRestartOffset()), SEQ_RECV_REST);
  case SEQ_RECV_REST:
    return receive(&Self::recvRest);
  case SEQ_SEND_RETR:
    return afterSending(ftp.sendRetr(file), SEQ_RECV_RETR);
  case SEQ_RECV_RETR:
    return receive(&Self::recvRetr);
  case SEQ_WAIT_CONNECTION:
    return waitConnection();

  case SEQ_FILE_PREPARATION:
  case SEQ_EXIT:
    break;
  }
  return false;
}

bool FtpNegotiationCommand::goOn(Seq next) noexcept
{
  sequence_ = next;
  return true;
}

// Moves on only when the command has gone out whole; until then the state stays, and the next
// wake-up calls the same send again. Even after moving on it returns false unless a reply is
// already buffered, since the reply normally arrives with a later read event.
bool FtpNegotiationCommand::afterSending(bool sent, Seq next)
{
  setWriteCheckSocketIf(getSocket(), !sent);
  return sent && goOn(next) && getFtpConnection()->hasBufferedResponse();
}

// With an incomplete reply the handler is not called and the state stays, so the next event
// continues with the bytes buffered so far.
bool FtpNegotiationCommand::receive(ReplyHandler handler)
{
  const auto reply = getFtpConnection()->receiveResponse();
  return reply && (this->*handler)(*reply);
}

// For replies where a single status means success and the text does not matter.
bool FtpNegotiationCommand::expect(int status, Seq next)
{
  const auto reply = getFtpConnection()->receiveResponse();
  if (reply && reply->status != status) {
    ftp::throwUnexpectedStatus(reply->status);
  }
  return reply && goOn(next);
}

bool FtpNegotiationCommand::awaitGreeting()
{
  setTimeout(getRequestGroup().getTimeout());
  // An idle connection is nearly always writable, so this check would keep waking the command
  // while it waits for the server to speak.
  disableWriteCheckSocket();
  return receive(&FtpNegotiationCommand::recvGreeting);
}

bool FtpNegotiationCommand::recvGreeting(const FtpReply& reply)
{
  if (reply.status != 220) {
    throw DlAbortEx(_("Connection failed."), error_code::FTP_PROTOCOL_ERROR);
  }
  return goOn(SEQ_SEND_USER);
}

// 230 means that the server wants no password, so PASS is skipped. 331 asks for one.
bool FtpNegotiationCommand::recvUser(const FtpReply& reply)
{
  if (reply.status != 230 && reply.status != 331) {
    ftp::throwUnexpectedStatus(reply.status);
  }
  return goOn(reply.status == 230 ? SEQ_SEND_TYPE : SEQ_SEND_PASS);
}

bool FtpNegotiationCommand::recvPwd(const FtpReply& reply)
{
  if (reply.status != 257) {
    ftp::throwUnexpectedStatus(reply.status);
  }
  // Kept in the connection, not in this command, so that it travels to the pool and to later
  // downloads.
  getFtpConnection()->setBaseWorkingDir(ftp::parsePwdReply(reply.text));
  KV_LOG_INFO("CUID#%ld - base working directory is '%s'", getCuid(),
              getFtpConnection()->getBaseWorkingDir().c_str());
  return goOn(SEQ_SEND_CWD_PREP);
}

bool FtpNegotiationCommand::sendCwdPrep()
{
  // A pooled connection stands wherever its last download left it.
  cwdDirs_.push_back(getFtpConnection()->getBaseWorkingDir());
  // The directories are entered one at a time. With a base of /home and a directory pub/linux, the
  // queue is /home, pub, linux, which makes three CWD commands.
  for (const std::string_view dir : util::splitIter(getRequest()->getDir(), '/')) {
    cwdDirs_.emplace_back(dir);
  }
  return goOn(SEQ_SEND_CWD);
}

bool FtpNegotiationCommand::recvCwd(const FtpReply& reply)
{
  if (reply.status != 250) {
    // A refused directory does not spoil the login, so the connection is offered to the pool
    // first; failOnPath() throws.
    poolConnection();
    failOnPath(reply.status);
  }
  // Removed after the server has accepted it, because SEQ_SEND_CWD reads the front again when a
  // send has to be resumed.
  cwdDirs_.pop_front();
  if (!cwdDirs_.empty()) {
    return goOn(SEQ_SEND_CWD);
  }
  return goOn(getOption().getAsBool(PREF_REMOTE_TIME) ? SEQ_SEND_MDTM : SEQ_SEND_SIZE);
}

// The time is optional: a refusal or a text that does not parse is logged, and the negotiation
// goes on to SIZE.
bool FtpNegotiationCommand::recvMdtm(const FtpReply& reply)
{
  if (reply.status != 213) {
    KV_LOG_INFO("CUID#%ld - MDTM command failed.", getCuid());
  } else if (const Time time = ftp::parseMdtmReply(reply.text); time.good()) {
    getRequestGroup().updateLastModifiedTime(time);
    KV_LOG_DEBUG("MDTM result was parsed as: %s", time.toHTTPDate().c_str());
  } else {
    KV_LOG_DEBUG("MDTM response was returned, but it seems not to be a time value as in specified "
                 "in RFC3659.");
  }
  return goOn(SEQ_SEND_SIZE);
}

bool FtpNegotiationCommand::recvSize(const FtpReply& reply)
{
  // Without piece storage, no connection has prepared this download yet. Later ones skip the
  // preparation and just check that the server reports the length already known.
  const bool first = getPieceStorage() == nullptr;
  if (reply.status == 213) {
    const int64_t size = ftp::parseSizeReply(reply.text);
    if (first) {
      return onFileSizeDetermined(size);
    }
    RequestGroup::validateTotalLength(getFileEntry()->getLength(), size);
    return goOn(SEQ_PREPARE_DATA_CONNECTION);
  }
  // A dry run sends no RETR that would tell. In ASCII type, servers refuse SIZE for any file.
  if (reply.status == FILE_UNAVAILABLE && getOption().getAsBool(PREF_DRY_RUN) &&
      !getFtpConnection()->getLogin().ascii) {
    poolConnection();
    failOnPath(reply.status);
  }
  KV_LOG_INFO("CUID#%ld - The remote FTP Server doesn't recognize SIZE command. Continue.",
              getCuid());
  // A missing SIZE is no failure. A first connection goes on without a length, and a later one
  // relies on the storage that exists.
  return first ? onFileSizeUnknown() : goOn(SEQ_PREPARE_DATA_CONNECTION);
}

// Prepares the download for its length. A dry run, an empty file, or a group that yields no
// integrity check ends here without a transfer. Otherwise the command is handed to the check and
// continues after it.
bool FtpNegotiationCommand::onFileSizeDetermined(int64_t totalLength)
{
  RequestGroup& group = getRequestGroup();
  const bool dryRun = getOption().getAsBool(PREF_DRY_RUN);
  getFileEntry()->setLength(totalLength);
  nameFile();
  group.preDownloadProcessing();
  if (totalLength > 0) {
    download_setup::prepareKnownLength(group);
  } else if (dryRun) {
    group.initPieceStorage();
  } else {
    // An empty file has no bytes to fetch, so it is completed locally without a RETR.
    download_setup::completeEmptyFile(group, getDownloadEngine());
    return endWithoutTransfer();
  }
  if (dryRun) {
    download_setup::markComplete(group);
    return endWithoutTransfer();
  }
  auto entry = group.createCheckIntegrityEntry();
  if (!entry) {
    return endWithoutTransfer();
  }
  getSegmentMan()->getSegmentWithIndex(getCuid(), 0);
  disableReadCheckSocket();
  setStatus(STATUS_REALTIME_ONCE);
  // Set before the hand-over, since executeInternal() recognizes by this state that it must not
  // queue the command. The false below stops its loop.
  sequence_ = SEQ_FILE_PREPARATION;
  entry->pushNextCommand(getDownloadEngine().suspend(*this));
  prepareForNextAction(std::move(entry));
  return false;
}

bool FtpNegotiationCommand::onFileSizeUnknown()
{
  if (getOption().getAsBool(PREF_DRY_RUN)) {
    // The length of 0 passed on is a placeholder. This flag records that the real one is unknown.
    getDownloadContext().setKnowsTotalLength(false);
    return onFileSizeDetermined(0);
  }
  // The file may not even exist. Its local copy is left alone until RETR is accepted.
  nameFile();
  return goOn(SEQ_PREPARE_DATA_CONNECTION);
}

// Between commands, with no reply outstanding, the control connection is fit for the pool.
// poolConnection() still checks the option and the receive buffer.
bool FtpNegotiationCommand::endWithoutTransfer()
{
  poolConnection();
  return goOn(SEQ_EXIT);
}

bool FtpNegotiationCommand::recvRest(const FtpReply& reply)
{
  // Starting from 0 needs no REST, so a refusal is harmless then. With an offset of 1000, the
  // server would send the file from its beginning and the bytes would land in the wrong place.
  if (reply.status != 350 && getRestartOffset() != 0) {
    throw DlAbortEx("FTP server doesn't support resuming.", error_code::CANNOT_RESUME);
  }
  return goOn(SEQ_SEND_RETR);
}

// Both 125 and 150 announce the transfer. A listening socket means active mode, where the server's
// connection still has to be accepted; in passive mode the data socket is there already.
bool FtpNegotiationCommand::recvRetr(const FtpReply& reply)
{
  if (reply.status != 125 && reply.status != 150) {
    failOnPath(reply.status);
  }
  return serverSocket_ ? beginWaitConnection() : startDownload();
}

bool FtpNegotiationCommand::startDownload()
{
  RequestGroup& group = getRequestGroup();
  FileEntry& file = *getFileEntry();
  // No storage means that SIZE gave no length. The preparation put off by onFileSizeUnknown()
  // happens now that the server has accepted RETR.
  if (getPieceStorage() == nullptr) {
    group.preDownloadProcessing();
    download_setup::prepareUnknownLength(group, getCuid());
  } else if (group.getTotalLength() == 0) {
    // What an earlier attempt left may be longer than what comes now.
    getPieceStorage()->getDiskAdaptor()->truncate(getRestartOffset());
  }
  // Shares the control connection with the new command, which needs it for the final reply.
  auto command = std::make_unique<FtpDownloadCommand>(*this, getFtpConnection(), dataSocket_);
  // Must come before the selector's turn, so that the remaining URIs it gets no longer include
  // this host.
  if (file.isUniqueProtocol()) {
    file.removeURIWhoseHostnameIs(getRequest()->getHost());
  }
  // Done before the command is moved to the engine, after which `command` is empty.
  group.getURISelector().tuneDownloadCommand(file.getRemainingUris(), *command);
  getDownloadEngine().addCommand(std::move(command));
  return goOn(SEQ_EXIT);
}

// The group's count is raised first, so that its limit on missing files applies to each refusal.
// Callers such as recvCwd() rely on this method to throw and have no path for a return.
void FtpNegotiationCommand::failOnPath(int status)
{
  getRequestGroup().increaseAndValidateFileNotFoundCount();
  if (status == FILE_UNAVAILABLE) {
    throw DlAbortEx(failure_texts::resourceNotFound(), error_code::RESOURCE_NOT_FOUND);
  }
  ftp::throwUnexpectedStatus(status);
}

void FtpNegotiationCommand::nameFile()
{
  download_setup::nameFile(*getFileEntry(), download_setup::filenameInUri(*getRequest()),
                           getOption());
}

// Without a segment the transfer starts at 0. REST counts from the start of the file, so the
// segment's position is converted to an offset within it.
int64_t FtpNegotiationCommand::getRestartOffset() const
{
  return getSegments().empty()
             ? 0
             : getFileEntry()->gtoloff(getSegments().front()->getPositionToWrite());
}

} // namespace korvo
