/*
 * Waits for a response head and decides what becomes of the download. Cookies, connection reuse,
 * mirrors and digest are dealt with first; then a 304 accepts the local file, any other status
 * from 300 up goes to the skip command, and the rest leads to a body or to completion. The first
 * usable response names the file, sets its length and creates the piece storage, whose presence
 * marks later responses as further ones. A total length of 0 stands for unknown and makes the body
 * be decoded. Handing response_ to the next command leaves it null here, so that is the last use
 * of it.
 */
#include "http/client/HttpResponseCommand.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/crypto/Checksum.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/connection/download_setup.h"
#include "engine/group/RequestGroup.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "http/client/HttpConnection.h"
#include "http/client/HttpDownloadCommand.h"
#include "http/client/HttpSkipResponseCommand.h"
#include "http/message/HttpResponse.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/Segment.h"
#include "storage/segment/SegmentMan.h"
#include "storage/segment/StreamFilter.h"
#include "storage/uri/Request.h"
#include "storage/uri/URISelector.h"

namespace korvo {

namespace {

/// Compares the download's digest with the server's of the same algorithm, if there is one.
void checkChecksum(const DownloadContext& context, const std::vector<Checksum>& offered)
{
  // The server may offer several algorithms. Only the one that the download already uses is
  // compared, and the absence of it is no error.
  const auto same = std::ranges::find(offered, context.getHashType(), &Checksum::getHashType);
  if (same == offered.end()) {
    return;
  }
  if (same->getDigest() != context.getDigest()) {
    throw DlAbortEx("Invalid hash found in Digest header field.");
  }
  KV_LOG_INFO("Valid hash found in Digest header field.");
}

} // namespace

HttpResponseCommand::HttpResponseCommand(const AbstractCommand& previous,
                                         std::shared_ptr<HttpConnection> connection)
    : HttpCommand(previous, std::move(connection))
{
  // The head may already lie in the buffer, left by the read of an earlier pipelined response, and
  // the socket would not announce those bytes again.
  checkSocketRecvBuffer();
}

HttpResponseCommand::~HttpResponseCommand() = default;

bool HttpResponseCommand::executeInternal()
{
  response_ = getHttpConnection()->receiveResponse();
  if (!response_) {
    return waitToReceive();
  }
  // Validation comes first, so a response on which it throws stores no cookies.
  response_->validateResponse();
  response_->retrieveCookie();

  Request& request = *getRequest();
  request.supportsPersistentConnection(response_->supportsPersistentConnection());
  request.setMaxPipelinedRequest(
      request.isPipeliningEnabled() ? getOption().getAsInt(PREF_MAX_HTTP_PIPELINING) : 1);

  const int status = response_->getStatusCode();
  if (status == 304) {
    handleNotModified();
    return true;
  }
  // The piece storage is created while the first usable response is handled, so a response after a
  // redirect still counts as first.
  const bool first = getPieceStorage() == nullptr;
  if (first) {
    addMirrors();
  }
  // An error page's digest is that page's, but a redirect may name the digest of its target.
  if (status < 300 || (first && status < 400)) {
    applyDigest();
  }
  if (status >= 300) {
    if (status == 404) {
      getRequestGroup().increaseAndValidateFileNotFoundCount();
    }
    // The move leaves response_ null, so nothing below may run for this response.
    continueWith(std::make_unique<HttpSkipResponseCommand>(*this, getHttpConnection(),
                                                           std::move(response_)));
    return true;
  }

  if (getFileEntry()->isUniqueProtocol()) {
    // Drops the answering host's URIs from the file, so that its further connections turn to other
    // hosts. A URI that cannot be parsed leaves the list as it is.
    if (const auto given = uri::parse(request.getUri())) {
      getFileEntry()->removeURIWhoseHostnameIs(given->host);
    }
  }
  if (first) {
    handleFirstResponse();
  } else {
    handleFurtherResponse();
  }
  return true;
}

void HttpResponseCommand::handleNotModified()
{
  FileEntry& file = *getFileEntry();
  // "Not modified" says nothing for a file that is only partly there.
  if (getPieceStorage() != nullptr || download_setup::hasControlFile(download_setup::expectedPath(
                                          file, *getRequest(), getOption()))) {
    response_->throwUnexpectedStatus();
  }
  // Length and name have to be known before the piece storage is built from them.
  file.setLength(response_->getEntityLength());
  download_setup::nameFile(file, download_setup::filenameInUri(*getRequest()), getOption());
  getRequestGroup().initPieceStorage();
  download_setup::acceptLocalFile(getRequestGroup());
  poolConnection();
  file.poolRequest(getRequest());
}

void HttpResponseCommand::addMirrors()
{
  DownloadContext& context = getDownloadContext();
  if (!context.getAcceptMetalink() || !response_->getHttpHeader().defined(HttpHeader::LINK)) {
    return;
  }
  // Cleared so that later requests do not ask for mirrors again and a later response does not add
  // the list a second time.
  context.setAcceptMetalink(false);
  for (const MetalinkHttpEntry& mirror : response_->getMetalinKHttpEntries(getOption())) {
    getFileEntry()->addUri(mirror.uri);
    KV_LOG_DEBUG("Adding URI=%s", uri::maskPassword(mirror.uri).c_str());
  }
}

void HttpResponseCommand::applyDigest()
{
  const std::vector<Checksum> offered = response_->getDigest();
  // A Digest field describes the encoded bytes, which an inflated download does not keep.
  if (offered.empty() || (response_->getStatusCode() < 300 && shouldInflateContentEncoding())) {
    return;
  }
  DownloadContext& context = getDownloadContext();
  // A digest taken from a redirect is stored by the branch below, and the target's own response is
  // then compared with it here.
  if (!context.getHashType().empty()) {
    checkChecksum(context, offered);
  } else if (getPieceStorage() == nullptr) {
    const Checksum& strongest = offered.front();
    KV_LOG_DEBUG("Setting digest: type=%s, digest=%s", strongest.getHashType().c_str(),
                 util::toHex(strongest.getDigest()).c_str());
    context.setDigest(strongest.getHashType(), strongest.getDigest());
  }
}

void HttpResponseCommand::updateLastModifiedTime()
{
  if (getOption().getAsBool(PREF_REMOTE_TIME)) {
    getRequestGroup().updateLastModifiedTime(response_->getLastModifiedTime());
  }
}

void HttpResponseCommand::handleFurtherResponse()
{
  // Done before any byte is stored, since a mirror with a different length would mix another file
  // into this one.
  RequestGroup::validateTotalLength(getFileEntry()->getLength(), response_->getEntityLength());
  updateLastModifiedTime();
  if (isHeadRequest()) {
    // "use-head" goes on asking so for as long as the length is unknown.
    followHeadWithGet();
    prepareForRetry(0);
    return;
  }
  // A download of unknown length starts over from byte 0. Without the truncation, a shorter new
  // body would leave old bytes behind it.
  if (getRequestGroup().getTotalLength() == 0) {
    getPieceStorage()->getDiskAdaptor()->truncate(0);
  }
  getDownloadEngine().addCommand(createHttpDownloadCommand());
}

void HttpResponseCommand::handleFirstResponse()
{
  FileEntry& file = *getFileEntry();
  getDownloadContext().setAcceptMetalink(false);
  file.setLength(response_->getEntityLength());
  // A path that is already set wins over the name the server suggests.
  if (file.getPath().empty()) {
    const bool utf8 = getOption().getAsBool(PREF_CONTENT_DISPOSITION_DEFAULT_UTF8);
    download_setup::nameFile(file, response_->determineFilename(utf8), getOption());
  }
  file.setContentType(response_->getContentType());
  getRequestGroup().preDownloadProcessing();
  updateLastModifiedTime();

  if (file.getLength() > 0 && !shouldInflateContentEncoding()) {
    handleDefaultEncoding();
  } else {
    // The entity length counts encoded bytes, not those of the decoded file. Zero marks the length
    // as unknown, which further responses and the download command test for.
    file.setLength(0);
    handleOtherEncoding();
  }
}

void HttpResponseCommand::handleDefaultEncoding()
{
  RequestGroup& group = getRequestGroup();
  download_setup::prepareKnownLength(group);
  if (getOption().getAsBool(PREF_DRY_RUN)) {
    onDryRunFileFound();
    return;
  }
  auto entry = group.createCheckIntegrityEntry();
  if (!entry) {
    return;
  }
  const bool head = isHeadRequest();
  // The body starts at byte 0 and runs to the end, which neither a resumed file nor a pipeline of
  // single pieces can use.
  const auto segment = getSegmentMan()->getSegmentWithIndex(getCuid(), 0);
  if (!head && segment && segment->getPositionToWrite() == 0 &&
      !getRequest()->isPipeliningEnabled()) {
    // The open response is put to use: its body is read once the integrity entry has been dealt
    // with.
    entry->pushNextCommand(createHttpDownloadCommand());
  } else {
    // Gives back the segment claimed above and returns the request to the file's pool, so that the
    // pieces can be asked for anew.
    getSegmentMan()->cancelSegment(getCuid());
    getFileEntry()->poolRequest(getRequest());
  }
  prepareForNextAction(std::move(entry));
  if (head) {
    // The request pooled above is the same shared object, so it asks with GET when it is taken up
    // again.
    followHeadWithGet();
  }
}

void HttpResponseCommand::handleOtherEncoding()
{
  RequestGroup& group = getRequestGroup();
  if (getOption().getAsBool(PREF_DRY_RUN)) {
    // A body without a usable length leaves the size open; with no body, the length of 0 is the
    // real one.
    if (response_->mayHaveBody()) {
      getDownloadContext().setKnowsTotalLength(false);
    }
    group.initPieceStorage();
    onDryRunFileFound();
  } else if (isHeadRequest()) {
    followHeadWithGet();
    prepareForRetry(0);
  } else if (response_->mayHaveBody()) {
    // Refuses a transfer coding before anything is set up that the next mirror would inherit.
    static_cast<void>(response_->getTransferEncodingStreamFilter());
    download_setup::prepareUnknownLength(group, getCuid());
    getDownloadEngine().addCommand(createHttpDownloadCommand());
  } else {
    // No body will follow, so the file is complete at 0 bytes and the connection can serve another
    // request at once.
    download_setup::completeEmptyFile(group, getDownloadEngine());
    poolConnection();
  }
}

void HttpResponseCommand::onDryRunFileFound()
{
  download_setup::markComplete(getRequestGroup());
  // A proxy is asked for an FTP file with GET even in a dry run.
  if (!response_->mayHaveBody()) {
    // With a body still to come, the next user of the socket would read it as a response head, so
    // only a bodiless response gets here.
    poolConnection();
  }
}

void HttpResponseCommand::followHeadWithGet()
{
  poolConnection();
  getRequest()->setMethod(Request::METHOD_GET);
}

bool HttpResponseCommand::isHeadRequest() const
{
  return getRequest()->getMethod() == Request::METHOD_HEAD;
}

/// A compressed body is stored as it comes only when it was not asked for and its length is known.
bool HttpResponseCommand::shouldInflateContentEncoding() const
{
  if (!response_->isContentCompressed()) {
    return false;
  }
  // Once pieces exist, the choice made for the first response stands: it set the length to 0 if it
  // decoded. Deciding anew from this head could mix encoded and decoded bytes in one file.
  if (getPieceStorage() != nullptr) {
    return getRequestGroup().getTotalLength() == 0;
  }
  // A gzip body of 5000 bytes that was not asked for is stored as it comes; had gzip been
  // accepted, the same body would be inflated.
  return response_->getHttpRequest().isGzipAccepted() || response_->getEntityLength() == 0;
}

std::unique_ptr<Command> HttpResponseCommand::createHttpDownloadCommand()
{
  RequestGroup& group = getRequestGroup();
  // This reads response_, so it has to come before the move below. The size of inflated data is
  // not known ahead, so there is nothing to allocate by.
  if (shouldInflateContentEncoding()) {
    group.setFileAllocationEnabled(false);
  }
  auto command =
      std::make_unique<HttpDownloadCommand>(*this, getHttpConnection(), std::move(response_));
  group.getURISelector().tuneDownloadCommand(getFileEntry()->getRemainingUris(), *command);
  return command;
}

} // namespace korvo
