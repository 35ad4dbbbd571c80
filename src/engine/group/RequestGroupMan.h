#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/containers/IndexedList.h"
#include "core/error_code.h"
#include "core/time/Timer.h"
#include "storage/model/GroupId.h"
#include "storage/stat/NetStat.h"

namespace korvo {

class DownloadEngine;
class OpenedFileCounter;
class Option;
class OutputFile;
class RequestGroup;
class ServerStat;
class ServerStatMan;
class UriListParser;
class WrDiskCache;
struct DownloadResult;
struct TransferStat;

using RequestGroupList = IndexedList<kv_gid_t, std::shared_ptr<RequestGroup>>;
using DownloadResultList = IndexedList<kv_gid_t, std::shared_ptr<DownloadResult>>;

/// What a session's result code is computed from.
struct DownloadStat {
  int error = 0;
  int inProgress = 0;
  int waiting = 0;
  error_code::Value lastErrorResult = error_code::FINISHED;

  [[nodiscard]] bool allCompleted() const noexcept
  {
    return error == 0 && inProgress == 0 && waiting == 0;
  }
};

/// The download queue of a session, and the services that all its downloads share.
///
///   waiting ("reserved") --fillRequestGroupFromReserver()--> active --> results
///
/// Whenever a download event is delivered, every download is in exactly one of the three lists, and
/// the listener may add, move, pause, remove and inspect downloads.
class RequestGroupMan {
public:
  using Groups = std::vector<std::shared_ptr<RequestGroup>>;

  /// `option` is the session's global scope and must outlive the queue.
  RequestGroupMan(const Groups& groups, int maxConcurrentDownloads, const Option& option);
  ~RequestGroupMan();

  RequestGroupMan(const RequestGroupMan&) = delete;
  RequestGroupMan& operator=(const RequestGroupMan&) = delete;

  // ---- The waiting queue. Adding asks for a queue check; a GID that waits already is skipped.

  [[nodiscard]] const RequestGroupList& getReservedGroups() const noexcept
  {
    return reservedGroups_;
  }
  void addReservedGroup(const std::shared_ptr<RequestGroup>& group);
  void addReservedGroup(const Groups& groups);
  /// A position beyond the end appends.
  void insertReservedGroup(size_t position, const std::shared_ptr<RequestGroup>& group);
  void insertReservedGroup(size_t position, const Groups& groups);
  /// Leaves no result. False if the download is not waiting.
  bool removeReservedGroup(kv_gid_t gid);
  /// Returns the new index. Throws DlAbortEx if the download is not waiting.
  size_t changeReservedGroupPosition(kv_gid_t gid, int64_t position, OffsetMode how);
  /// Read one entry at a time, whenever the waiting queue has nothing to start.
  void setUriListParser(std::shared_ptr<UriListParser> parser);

  // ---- The active list

  [[nodiscard]] const RequestGroupList& getRequestGroups() const noexcept { return requestGroups_; }
  [[nodiscard]] size_t countRequestGroup() const noexcept { return requestGroups_.size(); }
  /// Counts the group as active without starting it.
  void addRequestGroup(const std::shared_ptr<RequestGroup>& group);
  /// An active or waiting download, or null.
  [[nodiscard]] std::shared_ptr<RequestGroup> findGroup(kv_gid_t gid) const;
  /// Whether the session has nothing more to do; never while it is kept running.
  [[nodiscard]] bool downloadFinished() const noexcept
  {
    return !keepRunning_ && requestGroups_.empty() && reservedGroups_.empty();
  }

  /// Whether another active download writes one of the group's files.
  [[nodiscard]] bool isSameFileBeingDownloaded(const RequestGroup& group) const;
  /// The paths of all other active downloads; valid until one of them changes.
  [[nodiscard]] std::unordered_set<std::string_view>
  getPathsInUse(const RequestGroup& except) const;
  /// (requests in flight, host), the least busy and then the fastest host first.
  [[nodiscard]] std::vector<std::pair<size_t, std::string>> getUsedHosts() const;

  void halt();
  void forceHalt();
  void closeFile();
  /// Saves the control file of every active download, or removes it where none is needed.
  void save();

  // ---- Starting and retiring

  /// Retires the downloads that have stopped, then starts waiting ones up to the limit.
  void fillRequestGroupFromReserver(DownloadEngine& engine);
  void removeStoppedGroup(DownloadEngine& engine);
  /// Gives the group the URI selector that its options name.
  void configureRequestGroup(RequestGroup& group) const;
  /// Frees the slot of a download that goes on running.
  void decreaseNumActive() noexcept;

  void requestQueueCheck() noexcept { queueCheck_ = true; }
  void clearQueueCheck() noexcept { queueCheck_ = false; }
  [[nodiscard]] bool isQueueCheckRequested() const noexcept { return queueCheck_; }

  [[nodiscard]] bool getKeepRunning() const noexcept { return keepRunning_; }
  void setKeepRunning(bool keepRunning) noexcept { keepRunning_ = keepRunning; }

  void setMaxConcurrentDownloads(int count) noexcept { maxConcurrentDownloads_ = count; }
  /// Reads the optimiser's options anew and returns whether it is on.
  bool setupOptimizeConcurrentDownloads();
  [[nodiscard]] bool isOptimizeConcurrentDownloadsEnabled() const noexcept
  {
    return optimizeConcurrentDownloadsEnabled_;
  }
  /// The concurrency limit that suits the overall speed; at least 1.
  int optimizeConcurrentDownloads();

  // ---- Results of stopped downloads, oldest first

  [[nodiscard]] const DownloadResultList& getDownloadResults() const noexcept
  {
    return downloadResults_;
  }
  /// Results beyond "max-download-result" that the session file still needs.
  [[nodiscard]] const std::vector<std::shared_ptr<DownloadResult>>&
  getUnfinishedDownloadResults() const noexcept
  {
    return unfinishedDownloadResults_;
  }
  void addDownloadResult(const std::shared_ptr<DownloadResult>& result);
  [[nodiscard]] std::shared_ptr<DownloadResult> findDownloadResult(kv_gid_t gid) const;
  bool removeDownloadResult(kv_gid_t gid);
  void purgeDownloadResult();
  /// Takes effect when the next result is added.
  void setMaxDownloadResult(size_t count) noexcept { maxDownloadResult_ = count; }
  [[nodiscard]] size_t getNumStoppedTotal() const noexcept { return numStoppedTotal_; }
  /// A download that is still active and unfinished counts as in progress.
  [[nodiscard]] DownloadStat getDownloadStat() const;
  /// Prints the result table; `full` gives a row to every file.
  void showDownloadResults(OutputFile& out, bool full) const;

  // ---- Overall speed, in bytes per second; a limit of 0 is none

  [[nodiscard]] NetStat& getNetStat() noexcept { return netStat_; }
  [[nodiscard]] TransferStat calculateStat();
  [[nodiscard]] bool doesOverallDownloadSpeedExceed();
  [[nodiscard]] bool doesOverallUploadSpeedExceed();
  [[nodiscard]] int64_t getMaxOverallDownloadSpeedLimit() const noexcept
  {
    return maxOverallDownloadSpeedLimit_;
  }
  void setMaxOverallDownloadSpeedLimit(int64_t limit) noexcept
  {
    maxOverallDownloadSpeedLimit_ = limit;
  }
  [[nodiscard]] int64_t getMaxOverallUploadSpeedLimit() const noexcept
  {
    return maxOverallUploadSpeedLimit_;
  }
  void setMaxOverallUploadSpeedLimit(int64_t limit) noexcept
  {
    maxOverallUploadSpeedLimit_ = limit;
  }

  // ---- Server statistics

  [[nodiscard]] const std::shared_ptr<ServerStatMan>& getServerStatMan() const noexcept
  {
    return serverStatMan_;
  }
  [[nodiscard]] std::shared_ptr<ServerStat> findServerStat(const std::string& host,
                                                           const std::string& protocol) const;
  std::shared_ptr<ServerStat> getOrCreateServerStat(const std::string& host,
                                                    const std::string& protocol);
  bool addServerStat(const std::shared_ptr<ServerStat>& stat);
  bool loadServerStat(const std::string& filename);
  bool saveServerStat(const std::string& filename) const;
  void removeStaleServerStat(std::chrono::seconds timeout);

  // ---- Other shared services

  void initWrDiskCache();
  /// Null if "disk-cache" is 0.
  [[nodiscard]] WrDiskCache* getWrDiskCache() const noexcept { return wrDiskCache_.get(); }
  [[nodiscard]] const std::shared_ptr<OpenedFileCounter>& getOpenedFileCounter() const noexcept
  {
    return openedFileCounter_;
  }

  /// The SHA-1 of the session file as it was last saved.
  [[nodiscard]] const std::string& getLastSessionHash() const noexcept { return lastSessionHash_; }
  void setLastSessionHash(std::string hash) { lastSessionHash_ = std::move(hash); }

private:
  [[nodiscard]] std::shared_ptr<RequestGroup> takeNextStartable();
  bool readDeferredInput();
  bool startGroup(const std::shared_ptr<RequestGroup>& group, DownloadEngine& engine);
  void retireGroup(std::shared_ptr<RequestGroup> group, DownloadEngine& engine);
  void noteReferenceSpeed(int64_t speed);

  const Option& option_;
  // These two come before the downloads, whose storage uses them until it is destroyed.
  std::unique_ptr<WrDiskCache> wrDiskCache_;
  std::shared_ptr<OpenedFileCounter> openedFileCounter_;
  std::shared_ptr<ServerStatMan> serverStatMan_;
  NetStat netStat_;
  RequestGroupList requestGroups_;
  RequestGroupList reservedGroups_;
  DownloadResultList downloadResults_;
  std::vector<std::shared_ptr<DownloadResult>> unfinishedDownloadResults_;
  std::shared_ptr<UriListParser> uriListParser_;
  int maxConcurrentDownloads_;
  bool optimizeConcurrentDownloadsEnabled_ = false;
  double optimizeConcurrentDownloadsCoeffA_ = 5.0;
  double optimizeConcurrentDownloadsCoeffB_ = 25.0;
  int64_t optimizationSpeed_ = 0;
  Timer optimizationSpeedTimer_;
  /// The active downloads, less the torrents that only seed.
  size_t numActive_ = 0;
  int64_t maxOverallDownloadSpeedLimit_;
  int64_t maxOverallUploadSpeedLimit_;
  bool keepRunning_;
  bool queueCheck_ = true;
  /// How many downloads at the front of the waiting queue the current fill has found unable to
  /// start. Whatever rearranges the queue meanwhile sets it back to 0.
  size_t numSkipped_ = 0;
  int removedErrorResult_ = 0;
  error_code::Value removedLastErrorResult_ = error_code::FINISHED;
  size_t maxDownloadResult_;
  size_t numStoppedTotal_ = 0;
  std::string lastSessionHash_;
};

} // namespace korvo
