#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_code.h"
#include "core/time/Time.h"
#include "storage/model/GroupId.h"

namespace korvo {

class BtProgressInfoFile;
class BtRuntime;
class CheckIntegrityEntry;
class Command;
class DefaultPieceStorage;
class Dependency;
class DiskWriterFactory;
class DownloadContext;
class DownloadEngine;
class Exception;
class MetadataInfo;
class Option;
class PeerStorage;
class PieceStorage;
class PostDownloadHandler;
class PreDownloadHandler;
class RequestGroupMan;
class SegmentMan;
class URISelector;
struct DownloadResult;
struct TransferStat;

/// One download: everything that is fetched under one GID.
///
///   waiting --createInitialCommand()--> active --last command ends--> DownloadResult
///      ^                                  |
///      +------- pause or restart ---------+
///
/// The queue owns the group. Whatever works for it refers to it plainly and counts itself with
/// increaseNumCommand(); the queue keeps the group until that count is back at 0.
class RequestGroup {
public:
  using Commands = std::vector<std::unique_ptr<Command>>;

  enum State { STATE_WAITING, STATE_ACTIVE };
  enum HaltReason { HALT_REASON_NONE, HALT_REASON_SHUTDOWN, HALT_REASON_REMOVE };

  /// `option` becomes the download's own scope.
  RequestGroup(std::shared_ptr<GroupId> gid, std::shared_ptr<Option> option);
  ~RequestGroup();

  RequestGroup(const RequestGroup&) = delete;
  RequestGroup& operator=(const RequestGroup&) = delete;

  // ---- Identity and parts

  [[nodiscard]] kv_gid_t getGID() const noexcept { return gid_->getNumericId(); }
  [[nodiscard]] const std::shared_ptr<GroupId>& getGroupId() const noexcept { return gid_; }
  [[nodiscard]] const std::shared_ptr<Option>& getOption() const noexcept { return option_; }

  /// Changed options that are merged in when the download next returns to the waiting queue.
  [[nodiscard]] const std::shared_ptr<Option>& getPendingOption() const noexcept
  {
    return pendingOption_;
  }
  void setPendingOption(std::shared_ptr<Option> option) { pendingOption_ = std::move(option); }

  [[nodiscard]] const std::shared_ptr<DownloadContext>& getDownloadContext() const noexcept
  {
    return downloadContext_;
  }
  /// Makes this group the context's owner.
  void setDownloadContext(std::shared_ptr<DownloadContext> context);

  /// Both are null until initPieceStorage().
  [[nodiscard]] const std::shared_ptr<PieceStorage>& getPieceStorage() const noexcept
  {
    return pieceStorage_;
  }
  [[nodiscard]] const std::shared_ptr<SegmentMan>& getSegmentMan() const noexcept
  {
    return segmentMan_;
  }
  void setPieceStorage(std::shared_ptr<PieceStorage> storage)
  {
    pieceStorage_ = std::move(storage);
  }

  /// Never null: a download without a control file has one that does nothing.
  [[nodiscard]] const std::shared_ptr<BtProgressInfoFile>& getProgressInfoFile() const noexcept
  {
    return progressInfoFile_;
  }
  void setProgressInfoFile(std::shared_ptr<BtProgressInfoFile> file)
  {
    progressInfoFile_ = std::move(file);
  }

  void setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory)
  {
    diskWriterFactory_ = std::move(factory);
  }

  [[nodiscard]] URISelector& getURISelector() const noexcept { return *uriSelector_; }
  void setURISelector(std::unique_ptr<URISelector> selector);

  /// Null for a download made from plain URIs.
  [[nodiscard]] const std::shared_ptr<MetadataInfo>& getMetadataInfo() const noexcept
  {
    return metadataInfo_;
  }
  void setMetadataInfo(std::shared_ptr<MetadataInfo> info) { metadataInfo_ = std::move(info); }

  /// Null until the queue has started the group.
  [[nodiscard]] RequestGroupMan* getRequestGroupMan() const noexcept { return requestGroupMan_; }
  void setRequestGroupMan(RequestGroupMan* queue);

  /// Both are null unless the download is a running torrent.
  [[nodiscard]] BtRuntime* getBtRuntime() const noexcept { return btRuntime_; }
  [[nodiscard]] PeerStorage* getPeerStorage() const noexcept { return peerStorage_; }

  // ---- Links to other downloads; a GID of 0 is "none"

  [[nodiscard]] kv_gid_t getBelongsTo() const noexcept { return belongsTo_; }
  void setBelongsTo(kv_gid_t gid) noexcept { belongsTo_ = gid; }
  [[nodiscard]] kv_gid_t getFollowing() const noexcept { return following_; }
  void setFollowing(kv_gid_t gid) noexcept { following_ = gid; }
  [[nodiscard]] const std::vector<kv_gid_t>& getFollowedBy() const noexcept { return followedBy_; }
  /// Links this download and those made from its content, both ways.
  void setFollowedBy(const std::vector<std::shared_ptr<RequestGroup>>& followers);

  [[nodiscard]] const std::shared_ptr<Dependency>& getDependency() const noexcept
  {
    return dependency_;
  }
  void dependsOn(std::shared_ptr<Dependency> dependency) { dependency_ = std::move(dependency); }
  [[nodiscard]] bool isDependencyResolved();

  // ---- Progress

  /// Whether the selected files are complete.
  [[nodiscard]] bool downloadFinished() const;
  /// Whether every piece is complete, selected or not.
  [[nodiscard]] bool allDownloadFinished() const;
  /// Whether the selected files are complete, verified as far as need be, and not lost again.
  [[nodiscard]] bool downloadSucceeded() const;
  /// Of the selected files; 0 without piece storage.
  [[nodiscard]] int64_t getTotalLength() const;
  [[nodiscard]] int64_t getCompletedLength() const;
  /// How many bytes of each file lie in completed pieces.
  [[nodiscard]] std::vector<int64_t> getCompletedLengthOfFiles() const;
  /// For display: "[MEMORY]" and the base name if the download is kept in memory.
  [[nodiscard]] std::string getFirstFilePath() const;
  /// HTTP, FTP and peer connections.
  [[nodiscard]] int getNumConnection() const;
  [[nodiscard]] TransferStat calculateStat() const;
  [[nodiscard]] bool p2pInvolved() const;
  /// A torrent, and no longer just a magnet link.
  [[nodiscard]] bool hasTorrentMetadata() const;
  [[nodiscard]] bool isSeeder() const;

  // ---- Limits; speeds are in bytes per second, and 0 is no limit

  [[nodiscard]] int64_t getMaxDownloadSpeedLimit() const noexcept { return maxDownloadSpeedLimit_; }
  void setMaxDownloadSpeedLimit(int64_t limit) noexcept { maxDownloadSpeedLimit_ = limit; }
  [[nodiscard]] int64_t getMaxUploadSpeedLimit() const noexcept { return maxUploadSpeedLimit_; }
  void setMaxUploadSpeedLimit(int64_t limit) noexcept { maxUploadSpeedLimit_ = limit; }
  [[nodiscard]] bool doesDownloadSpeedExceed() const;
  [[nodiscard]] bool doesUploadSpeedExceed() const;

  [[nodiscard]] std::chrono::seconds getTimeout() const noexcept { return timeout_; }
  void setTimeout(std::chrono::seconds timeout) noexcept { timeout_ = timeout; }

  /// Of a running torrent.
  void setMaxPeers(int maxPeers);

  [[nodiscard]] int getNumConcurrentCommand() const noexcept { return numConcurrentCommand_; }
  void setNumConcurrentCommand(int count) noexcept { numConcurrentCommand_ = count; }

  // ---- Counters

  [[nodiscard]] int getNumCommand() const noexcept { return numCommand_; }
  void increaseNumCommand() noexcept { ++numCommand_; }
  /// The last one asks the queue to retire the group.
  void decreaseNumCommand();
  /// For a group in no queue: what the last command calls instead.
  void setIdleCallback(std::function<void()> callback) { idleCallback_ = std::move(callback); }

  [[nodiscard]] int getNumStreamCommand() const noexcept { return numStreamCommand_; }
  void increaseStreamCommand() noexcept { ++numStreamCommand_; }
  void decreaseStreamCommand() noexcept { --numStreamCommand_; }

  [[nodiscard]] int getNumStreamConnection() const noexcept { return numStreamConnection_; }
  void increaseStreamConnection() noexcept { ++numStreamConnection_; }
  void decreaseStreamConnection() noexcept { --numStreamConnection_; }

  [[nodiscard]] int getResumeFailureCount() const noexcept { return resumeFailureCount_; }
  void increaseResumeFailureCount() noexcept { ++resumeFailureCount_; }

  /// Throws DownloadFailureException at "max-file-not-found", unless data has been received.
  void increaseAndValidateFileNotFoundCount();

  // ---- State and requests to stop

  [[nodiscard]] State getState() const noexcept { return state_; }
  void setState(State state) noexcept { state_ = state; }

  [[nodiscard]] bool isHaltRequested() const noexcept { return haltRequested_; }
  [[nodiscard]] bool isForceHaltRequested() const noexcept { return forceHaltRequested_; }
  [[nodiscard]] HaltReason getHaltReason() const noexcept { return haltReason_; }
  /// A request to halt withdraws a request to pause.
  void setHaltRequested(bool halt, HaltReason reason = HALT_REASON_SHUTDOWN);
  void setForceHaltRequested(bool halt, HaltReason reason = HALT_REASON_SHUTDOWN);

  [[nodiscard]] bool isPauseRequested() const noexcept { return pauseRequested_; }
  void setPauseRequested(bool pause) noexcept { pauseRequested_ = pause; }
  [[nodiscard]] bool isRestartRequested() const noexcept { return restartRequested_; }
  void setRestartRequested(bool restart) noexcept { restartRequested_ = restart; }

  /// With "bt-detach-seed-only", a torrent that only seeds gives up its slot in the queue.
  void enableSeedOnly();
  [[nodiscard]] bool isSeedOnlyEnabled() const noexcept { return seedOnly_; }

  // ---- Outcome

  [[nodiscard]] error_code::Value getLastErrorCode() const noexcept { return lastErrorCode_; }
  /// Counts only if the download does not complete after all.
  void setLastErrorCode(error_code::Value code, std::string message = {});

  /// Ends the download with this error even if it has received all of its data, or was only to
  /// pause. For failures that make the data worthless, such as a write that did not reach the disk.
  void fail(const Exception& cause);
  [[nodiscard]] bool hasFailed() const noexcept { return failed_; }

  /// The code and message that the download would end with now.
  [[nodiscard]] std::pair<error_code::Value, std::string> downloadResult() const;
  [[nodiscard]] std::shared_ptr<DownloadResult> createDownloadResult() const;

  [[nodiscard]] const Time& getLastModifiedTime() const noexcept { return lastModifiedTime_; }
  /// Keeps the latest good time.
  void updateLastModifiedTime(const Time& time);

  // ---- Switches

  [[nodiscard]] bool isFileAllocationEnabled() const noexcept { return fileAllocationEnabled_; }
  void setFileAllocationEnabled(bool enabled) noexcept { fileAllocationEnabled_ = enabled; }
  [[nodiscard]] bool isPreLocalFileCheckEnabled() const noexcept
  {
    return preLocalFileCheckEnabled_;
  }
  void setPreLocalFileCheckEnabled(bool enabled) noexcept { preLocalFileCheckEnabled_ = enabled; }
  void enableSaveControlFile() noexcept { saveControlFileEnabled_ = true; }
  void disableSaveControlFile() noexcept { saveControlFileEnabled_ = false; }
  [[nodiscard]] bool isInMemoryDownload() const noexcept { return inMemoryDownload_; }
  void markInMemoryDownload() noexcept { inMemoryDownload_ = true; }
  /// Sends the data to writers of `factory` instead of a file, and leaves the disk alone.
  void keepInMemory(std::shared_ptr<DiskWriterFactory> factory);

  // ---- Handlers, which must outlive the group

  void addPreDownloadHandler(const PreDownloadHandler* handler);
  void addPostDownloadHandler(const PostDownloadHandler* handler);
  void clearPreDownloadHandler() noexcept { preDownloadHandlers_.clear(); }
  void clearPostDownloadHandler() noexcept { postDownloadHandlers_.clear(); }
  void initializePreDownloadHandler();
  void initializePostDownloadHandler();

  /// Runs the first handler that accepts the download, once its name and type are known.
  void preDownloadProcessing();
  /// Appends the downloads that follow from the finished content. If the handler throws, that is
  /// logged; a download kept in memory has then given nothing, and fails with the handler's error.
  void postDownloadProcessing(std::vector<std::shared_ptr<RequestGroup>>& groups);

  // ---- Starting (RequestGroupStart.cc, RequestGroupTorrent.cc)

  /// Prepares the download and appends its first commands, if it needs any at once.
  /// Throws a RecoverableException if it cannot start.
  void createInitialCommand(Commands& commands, DownloadEngine& engine);
  /// Queues the entry for verification if one is due, else lets it go on with the download.
  void processCheckIntegrityEntry(Commands& commands, std::unique_ptr<CheckIntegrityEntry> entry,
                                  DownloadEngine& engine);
  /// Opens `count` connections.
  void createNextCommand(Commands& commands, DownloadEngine& engine, int count);
  /// Opens the connections that are still missing.
  void createNextCommand(Commands& commands, DownloadEngine& engine);
  /// Opens all the connections that the download is to have, plus `adjustment`.
  void createNextCommandWithAdj(Commands& commands, DownloadEngine& engine, int adjustment);
  [[nodiscard]] bool needsFileAllocation() const;

  // ---- Storage, and files that are already on disk (RequestGroupFiles.cc)

  /// Replaces the piece storage and the segment manager.
  void initPieceStorage();
  /// Opens the file of a single-file download of known length and chooses its first step.
  /// Null if the download is complete already.
  [[nodiscard]] std::unique_ptr<CheckIntegrityEntry> createCheckIntegrityEntry();
  /// Throws DownloadFailureException.
  void loadAndOpenFile(const std::shared_ptr<BtProgressInfoFile>& controlFile);
  /// Renames a single-file download that would destroy another file, or throws
  /// DownloadFailureException. A download that keeps no control file passes a NullProgressInfoFile.
  void adjustFilename(BtProgressInfoFile& controlFile);
  /// Whether a file of exactly the known length exists and may not be overwritten.
  [[nodiscard]] bool downloadFinishedByFileLength() const;
  [[nodiscard]] bool isCheckIntegrityReady() const;
  /// Throws DlAbortEx if `expected` is known (positive) and differs.
  static void validateTotalLength(int64_t expected, int64_t actual);

  // ---- Ending (RequestGroupEnd.cc)

  /// Writes out and closes the files. If data is lost on the way, that is logged and the download
  /// fails (see fail()); the files are closed all the same.
  void closeFile();
  /// Writes out the data and then the control file, which never claims what did not reach the disk.
  /// Lost data fails the download as in closeFile(); a failure of the control file itself throws.
  void saveControlFile();
  /// False once there is nothing left to resume, unless "force-save" asks for the file anyway.
  [[nodiscard]] bool needsControlFile() const;
  /// Only once the data is safely on disk.
  void removeControlFile();
  void applyLastModifiedTimeToLocalFiles();
  void reportDownloadFinished();
  /// Gives up all that a running download holds, except its piece storage.
  void releaseRuntimeResource(DownloadEngine& engine);
  void dropPieceStorage();

private:
  enum class Renaming { MAY_RESUME, UNUSED_NAME_ONLY };

  void startSingleFile(Commands& commands, DownloadEngine& engine);
  void startMultiFile(Commands& commands, DownloadEngine& engine);
  void startTorrent(Commands& commands, DownloadEngine& engine);
  void registerTorrent(const std::shared_ptr<BtProgressInfoFile>& controlFile,
                       DownloadEngine& engine);
  void openTorrentFiles(const std::shared_ptr<BtProgressInfoFile>& controlFile);
  void prepareTorrentStorage(DefaultPieceStorage& storage);
  void onTorrentComplete();
  void reportShareRatio() const;
  void unregisterTorrent(DownloadEngine& engine);
  void setTorrentHalt(bool halt);
  [[nodiscard]] int getNumPeerConnection() const;
  [[nodiscard]] int64_t getUploadLengthAtStartup() const;
  [[nodiscard]] std::string getInfoHash() const;

  void initStorageOfAllFiles();
  /// Returns true if files were there already and no control file says what they hold.
  bool openAllFiles(const std::shared_ptr<BtProgressInfoFile>& controlFile,
                    bool mayUseUnknownFiles);
  void openSingleFile(BtProgressInfoFile& controlFile);
  void removeDefunctControlFile(BtProgressInfoFile& controlFile);
  void shouldCancelDownloadForSafety(Renaming renaming);
  void tryAutoFileRenaming(Renaming renaming);
  [[nodiscard]] bool isSameFileBeingDownloaded() const;
  [[nodiscard]] bool canContinueFirstFile(int64_t totalLength) const;
  [[nodiscard]] int limitToNumPieces(int numConnections) const;
  [[noreturn]] static void refuseToOverwrite(const std::string& path);

  /// False if a sync has failed, so that nobody knows which of the written bytes are on the disk.
  bool flushData(bool releaseCache);

  kv_gid_t belongsTo_ = 0;
  std::shared_ptr<GroupId> gid_;
  std::shared_ptr<Option> option_;
  std::shared_ptr<Option> pendingOption_;
  std::shared_ptr<DownloadContext> downloadContext_;
  std::shared_ptr<PieceStorage> pieceStorage_;
  std::shared_ptr<SegmentMan> segmentMan_;
  std::shared_ptr<BtProgressInfoFile> progressInfoFile_;
  std::shared_ptr<DiskWriterFactory> diskWriterFactory_;
  std::shared_ptr<Dependency> dependency_;
  std::unique_ptr<URISelector> uriSelector_;
  std::shared_ptr<MetadataInfo> metadataInfo_;
  RequestGroupMan* requestGroupMan_ = nullptr;
  std::function<void()> idleCallback_;
  BtRuntime* btRuntime_ = nullptr;
  PeerStorage* peerStorage_ = nullptr;
  std::vector<kv_gid_t> followedBy_;
  kv_gid_t following_ = 0;
  std::vector<const PreDownloadHandler*> preDownloadHandlers_;
  std::vector<const PostDownloadHandler*> postDownloadHandlers_;
  Time lastModifiedTime_ = Time::null();
  std::chrono::seconds timeout_;
  State state_ = STATE_WAITING;
  int numConcurrentCommand_;
  int numStreamConnection_ = 0;
  int numStreamCommand_ = 0;
  int numCommand_ = 0;
  int fileNotFoundCount_ = 0;
  int resumeFailureCount_ = 0;
  int64_t maxDownloadSpeedLimit_;
  int64_t maxUploadSpeedLimit_;
  HaltReason haltReason_ = HALT_REASON_NONE;
  error_code::Value lastErrorCode_ = error_code::UNDEFINED;
  std::string lastErrorMessage_;
  bool failed_ = false;
  bool saveControlFileEnabled_ = true;
  bool fileAllocationEnabled_;
  bool preLocalFileCheckEnabled_ = true;
  bool haltRequested_ = false;
  bool forceHaltRequested_ = false;
  bool pauseRequested_ = false;
  bool restartRequested_ = false;
  bool inMemoryDownload_ = false;
  bool seedOnly_ = false;
};

} // namespace korvo
