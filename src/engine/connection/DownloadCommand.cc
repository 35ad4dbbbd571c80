/*
 * Works in turns: check the speed limits, read, push the bytes through the filter chain into the
 * front segment, then decide whether that segment is done. A finished segment is hashed where that
 * is asked for and then completed or given up; after it the same response may flow on into the
 * following piece, or the command goes to a retry or ends the download. streamFilter_ is the head
 * of a chain that ends in the sink. sinkFilterOnly_ tells whether bytes go to the sink undecoded,
 * and both the amount written and the test for completion depend on it.
 */
#include "engine/connection/DownloadCommand.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/crypto/MessageDigest.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "engine/connection/failure_texts.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/jobs/Validators.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketRecvBuffer.h"
#include "options/Option.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/Segment.h"
#include "storage/segment/SegmentMan.h"
#include "storage/segment/SinkStreamFilter.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/Request.h"

namespace korvo {

using namespace std::chrono_literals;

DownloadCommand::DownloadCommand(cuid_t cuid, std::shared_ptr<Request> request,
                                 std::shared_ptr<FileEntry> fileEntry, RequestGroup& group,
                                 DownloadEngine& engine, std::shared_ptr<SocketCore> socket,
                                 std::shared_ptr<SocketRecvBuffer> socketRecvBuffer)
    : AbstractCommand(cuid, std::move(request), std::move(fileEntry), group, engine,
                      std::move(socket), std::move(socketRecvBuffer)),
      peerStat_(getRequest()->initPeerStat()),
      startupIdleTime_(getOption().getAsInt(PREF_STARTUP_IDLE_TIME)),
      lowestDownloadSpeedLimit_(getOption().getAsInt(PREF_LOWEST_SPEED_LIMIT)),
      pieceHashValidationEnabled_(getOption().getAsBool(PREF_REALTIME_CHUNK_CHECKSUM) &&
                                  MessageDigest::supports(getDownloadContext().getPieceHashType()))
{
  // Paired with downloadStop() in the destructor, so the statistics count as active for just as
  // long as this command lives.
  peerStat_->downloadStart();
  getSegmentMan()->registerPeerStat(peerStat_);
  streamFilter_ = std::make_unique<SinkStreamFilter>(pieceHashValidationEnabled_);
  streamFilter_->init();
  checkSocketRecvBuffer();
}

DownloadCommand::~DownloadCommand()
{
  peerStat_->downloadStop();
  // The constructor relies on a segment manager, but here it may be null, so it is tested before
  // the final speed is reported.
  if (SegmentMan* segmentMan = getSegmentMan()) {
    segmentMan->updateFastestPeerStat(peerStat_);
  }
}

void DownloadCommand::installStreamFilter(std::unique_ptr<StreamFilter> filter)
{
  if (!filter) {
    return;
  }
  // The old head becomes the delegate before the new filter takes its place, so the filter
  // installed last sees the raw bytes first and the sink stays at the end.
  filter->installDelegate(std::move(streamFilter_));
  streamFilter_ = std::move(filter);
  sinkFilterOnly_ = streamFilter_->getName().ends_with(SinkStreamFilter::NAME);
}

bool DownloadCommand::shouldEnableWriteCheck() const
{
  return getSocket()->wantWrite();
}

bool DownloadCommand::executeInternal()
{
  // Tested before anything is read: bytes left in the socket let TCP flow control slow the sender
  // down.
  if (isOverSpeedLimit()) {
    // With nothing to watch, the command next runs in a full turn.
    disableReadCheckSocket();
    disableWriteCheckSocket();
    addCommandSelf();
    return false;
  }
  setReadCheckSocket(getSocket());
  Segment& segment = *getSegments().front();

  const bool eof = !receive();
  if (eof) {
    // An unconfirmed end completes nothing, but the speed check still runs, so a lowest speed
    // limit also applies to this wait.
    if (!confirmEndOfStream()) {
      checkLowestDownloadSpeed();
      addCommandSelf();
      return false;
    }
    // Has to come before isSegmentPartComplete(), which asks the filters whether they have
    // finished.
    streamFilter_->onEndOfStream();
  }
  // Stuck means that bytes wait but the chain took none of them. The next turn would offer the
  // same bytes again, so this ends in a retry instead of a loop.
  const bool stuck = !eof && !writeBuffered(segment);
  if (isSegmentPartComplete(segment, eof)) {
    finishSegment(segment);
    // Once everything has arrived, a slow last stretch must not fail the download.
    if (!getRequestGroup().downloadFinished()) {
      checkLowestDownloadSpeed();
    }
    return prepareForNextSegment();
  }
  // Reached only when the segment is not done, so a stream that ends right after the last expected
  // byte is a success and not an error.
  if (eof || stuck) {
    throw DlRetryEx(failure_texts::unexpectedEof());
  }
  checkLowestDownloadSpeed();
  setWriteCheckSocketIf(getSocket(), shouldEnableWriteCheck());
  checkSocketRecvBuffer();
  addCommandSelf();
  return false;
}

bool DownloadCommand::isOverSpeedLimit() const
{
  return getDownloadEngine().getRequestGroupMan().doesOverallDownloadSpeedExceed() ||
         getRequestGroup().doesDownloadSpeedExceed();
}

bool DownloadCommand::receive()
{
  SocketRecvBuffer& buffer = *getSocketRecvBuffer();
  // Bytes left in the buffer are used up before the socket is read again. A recv() that yields
  // nothing is the end of the stream only if the socket wants neither to read nor to write;
  // otherwise it merely has to wait.
  return !buffer.bufferEmpty() || buffer.recv() > 0 || getSocket()->wantRead() ||
         getSocket()->wantWrite();
}

bool DownloadCommand::writeBuffered(Segment& segment)
{
  SocketRecvBuffer& buffer = *getSocketRecvBuffer();
  ByteView data = buffer.getBuffer();
  if (data.empty()) {
    return true;
  }
  if (sinkFilterOnly_ && segment.getLength() > 0) {
    // A piece may reach into the next file, which this response does not.
    const int64_t end =
        std::min(segment.getPosition() + segment.getLength(), getFileEntry()->getLastOffset());
    // With a segment at 1000 of length 1000 and a file that ends at 1500, end is 1500. At write
    // position 1400 the room is 100, so of 300 waiting bytes 100 are written and 200 stay in the
    // buffer.
    const auto room = saturatingCast<size_t>(end - segment.getPositionToWrite());
    data = data.first(std::min(data.size(), room));
  }
  streamFilter_->transform(getPieceStorage()->getDiskAdaptor().get(), &segment, data);
  // A decoder may write more or fewer bytes than it takes in. The buffer is drained, and the speed
  // measured, by what was taken in, so the figures follow the network traffic.
  const size_t consumed = sinkFilterOnly_ ? data.size() : streamFilter_->getBytesProcessed();
  buffer.drain(consumed);
  peerStat_->updateDownload(consumed);
  getDownloadContext().updateDownload(consumed);
  return consumed > 0;
}

bool DownloadCommand::isSegmentPartComplete(const Segment& segment, bool eof) const
{
  const FileEntry& file = *getFileEntry();
  const bool lengthKnown = file.getLength() > 0;
  // The last segment of a file can reach past the file's end, so arriving at the file's last
  // offset counts as filled too.
  const bool filled =
      segment.complete() || (lengthKnown && segment.getPositionToWrite() == file.getLastOffset());
  // Without decoders the position alone decides. A segment of length 0 has no end of its own, so
  // only the end of the stream completes it.
  if (sinkFilterOnly_) {
    return filled || (segment.getLength() == 0 && eof);
  }
  // Say the request runs to offset 1000 and the segment ends at 500. At 500 the segment is done
  // though the decoders are not; at 400 with finished decoders the body was too short, and the try
  // fails.
  if (lengthKnown && file.gtoloff(segment.getPositionToWrite()) < getRequestEndOffset()) {
    if (!filled && streamFilter_->finished()) {
      // The body has ended short of what was asked for. That has to cost a try, or a server that
      // always does so would be asked for ever.
      throw DlRetryEx(failure_texts::unexpectedEof());
    }
    return filled;
  }
  // After the last byte of data the decoders still have their trailers to read.
  return streamFilter_->finished();
}

void DownloadCommand::finishSegment(Segment& segment)
{
  // A segment that stopped at the file's end without filling its piece is given up, not completed,
  // as the remainder belongs to another file. A segment of length 0 is exempt and gets completed
  // below.
  if (!segment.complete() && segment.getLength() != 0) {
    getSegmentMan()->cancelSegment(getCuid(), segment);
    return;
  }
  KV_LOG_INFO("CUID#%ld - The download for one segment completed successfully.", getCuid());
  const std::string& expectedHash = getDownloadContext().getPieceHash(segment.getIndex());
  // A piece without a known hash is completed unchecked.
  if (pieceHashValidationEnabled_ && !expectedHash.empty()) {
    validatePieceHash(segment, expectedHash, digestOf(segment));
  }
  getSegmentMan()->completeSegment(getCuid(), segment);
}

std::string DownloadCommand::digestOf(Segment& segment)
{
  // In a torrent's end game, peers may have written into the piece behind the running digest.
  const bool shared =
      getPieceStorage()->isEndGame() && getDownloadContext().hasAttribute(CTX_ATTR_BT);
  // The running digest serves only if it covers the segment and nobody else wrote to the piece;
  // otherwise the data is read back through the write cache and the disk.
  if (!shared && segment.isHashCalculated()) {
    KV_LOG_DEBUG("Hash is available! index=%lu", segment.getIndex());
    return segment.getDigest();
  }
  try {
    return segment.getPiece()->getDigestWithWrCache(segment.getSegmentLength(),
                                                    *getPieceStorage()->getDiskAdaptor());
  } catch (const RecoverableException&) {
    // Data that cannot be read back cannot be verified, so the segment is discarded before the
    // error travels on.
    discardSegment(segment);
    throw;
  }
}

void DownloadCommand::validatePieceHash(Segment& segment, std::string_view expectedHash,
                                        std::string_view actualHash)
{
  if (!pieceHashMatches(segment.getIndex(), segment.getPosition(), expectedHash, actualHash)) {
    // Discarding comes before the throw, so that the bad data is not kept as progress when the
    // download is tried again.
    discardSegment(segment);
    throw DlRetryEx(fmt("Invalid checksum index=%lu", segment.getIndex()));
  }
  KV_LOG_INFO(_("Good chunk checksum. hash=%s"), util::toHex(actualHash).c_str());
}

void DownloadCommand::discardSegment(Segment& segment)
{
  segment.clear();
  getSegmentMan()->cancelSegment(getCuid());
}

void DownloadCommand::checkLowestDownloadSpeed() const
{
  // With a grace time of 10 seconds and a limit of 1000, nothing is judged at 9 seconds, while at
  // 10 seconds a speed of exactly 1000 already aborts. A limit of 0 or less turns the check off.
  if (lowestDownloadSpeedLimit_ <= 0 ||
      peerStat_->getDownloadStartTime().elapsed() < startupIdleTime_) {
    return;
  }
  if (const int64_t speed = peerStat_->calculateDownloadSpeed();
      speed <= lowestDownloadSpeedLimit_) {
    throw DlAbortEx(fmt(_("Too slow Downloading speed: %d <= %d(B/s), host:%s"),
                        static_cast<int>(speed), lowestDownloadSpeedLimit_,
                        getRequest()->getHost().c_str()),
                    error_code::TOO_SLOW_DOWNLOAD_SPEED);
  }
}

bool DownloadCommand::prepareForNextSegment()
{
  if (getRequestGroup().downloadFinished()) {
    finishDownload();
    return true;
  }
  // When this response cannot serve the next piece, a retry without delay takes over.
  if (!takeFollowingSegment()) {
    return prepareForRetry(0);
  }
  checkSocketRecvBuffer();
  addCommandSelf();
  return false;
}

bool DownloadCommand::takeFollowingSegment()
{
  // Continuing in the same response works only for a single segment, whose successor is the piece
  // the stream reaches next.
  if (getSegments().size() != 1) {
    return false;
  }
  // If the request ends with this segment, no bytes for the next piece will come, so there is
  // nothing to continue with.
  const Segment& last = *getSegments().front();
  // A piece whose later blocks were there already is complete before the stream has passed them.
  if (!last.complete() || last.getWrittenLength() < last.getLength() ||
      getFileEntry()->gtoloff(last.getPosition() + last.getLength()) == getRequestEndOffset()) {
    return false;
  }
  SegmentMan& segmentMan = *getSegmentMan();
  auto next = segmentMan.getSegmentWithIndex(getCuid(), last.getIndex() + 1);
  if (!next) {
    // If the next piece could not be had directly, it may still be taken over from an owner that
    // is idle.
    next = segmentMan.getCleanSegmentIfOwnerIsIdle(getCuid(), last.getIndex() + 1);
  }
  // The stream stands at the segment's first byte, so the segment must too.
  return next && next->getWrittenLength() == 0;
}

void DownloadCommand::finishDownload()
{
  DownloadContext& context = getDownloadContext();
  DownloadEngine& engine = getDownloadEngine();
  getFileEntry()->poolRequest(getRequest());
  // The length of a single file of unknown size is settled only now, from the bytes that were
  // completed.
  if (context.getFileEntries().size() == 1 && getFileEntry()->getLength() == 0) {
    getFileEntry()->setLength(getPieceStorage()->getCompletedLength());
  }
  if (context.isChecksumVerificationNeeded(getOption())) {
    auto entry = std::make_unique<ChecksumCheckIntegrityEntry>(getRequestGroup());
    // The validator is set up and surplus data cut off before the entry is queued for checking.
    entry->initValidator();
    entry->cutTrailingGarbage();
    engine.getCheckIntegrityMan().push(std::move(entry));
  }
  // The download's other commands are to notice at once.
  engine.setNoWait(true);
  engine.setRefreshInterval(0ms);
}

} // namespace korvo
