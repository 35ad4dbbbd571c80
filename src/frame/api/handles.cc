// The C++ interface: the handles through which a host inspects downloads.

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/arithmetic.h"
#include "core/text/strings.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/file_progress.h"
#include "frame/api/Session.h"
#include "frame/api/host_options.h"
#include "korvo/korvo.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

// Lists the spent URIs before the remaining ones. The lists are not merged, so a URI present in
// both appears twice, once as used and once as waiting.
FileData createFileData(int index, const FileEntry& file, int64_t completedLength)
{
  FileData record{index, file.getPath(), file.getLength(), completedLength, file.isRequested(), {}};
  for (const std::string& uri : file.getSpentUris()) {
    record.uris.push_back({uri, URI_USED});
  }
  for (const std::string& uri : file.getRemainingUris()) {
    record.uris.push_back({uri, URI_WAITING});
  }
  return record;
}

/// The answers that live and stopped downloads derive in the same way.
class BasicDownloadHandle : public DownloadHandle {
public:
  // Copies the raw bytes, not a hex form, so the string can contain NUL characters and its size()
  // is what counts.
  std::string getBitfield() final { return std::string(asChars(bitfield())); }
  int getNumFiles() final { return saturatingCast<int>(files().size()); }

  std::vector<FileData> getFiles() final
  {
    std::vector<FileData> records;
    records.reserve(files().size());
    // Runs from 1 because getFile() takes 1-based indexes.
    for (int index = 1; index <= getNumFiles(); ++index) {
      records.push_back(getFile(index));
    }
    return records;
  }

  // `index` counts from 1, so 3 reads files()[2]. Anything outside 1 to getNumFiles() gives an
  // empty record instead of an error.
  FileData getFile(int index) final
  {
    if (index < 1 || index > getNumFiles()) {
      return {};
    }
    const FileEntry& file = *files()[static_cast<size_t>(index - 1)];
    // Completion per file is not stored but worked out from the piece bitfield. The end offset of
    // the last file supplies the length of the whole download; files() cannot be empty here, as
    // the range check above has already turned that case away.
    return createFileData(index, file,
                          countCompletedLength(file, files().back()->getLastOffset(),
                                               static_cast<int32_t>(getPieceLength()), bitfield()));
  }

  const std::string& getOption(const std::string& name) final
  {
    return apiGetOption(option(), name);
  }

  // Narrower than getGlobalOptions(), which passes no filter: this lists just the options that can
  // be set on a new download.
  KeyVals getOptions() final { return apiListOptions(option(), &OptionHandler::getInitialOption); }

private:
  // The three sources behind the shared answers above. A subclass returns references and views
  // into data that it keeps alive itself, since the callers here hold no copy.
  [[nodiscard]] virtual const FileEntries& files() const = 0;
  [[nodiscard]] virtual ByteView bitfield() const = 0;
  [[nodiscard]] virtual const Option& option() const = 0;
};

// View of a download that is still in the queue, active or waiting. Speeds and upload length come
// from a snapshot taken when the handle is made, whereas lengths, state and connections are read
// from the group at each call. A host that wants a current speed therefore needs a new handle.
class RequestGroupDH final : public BasicDownloadHandle {
public:
  explicit RequestGroupDH(std::shared_ptr<RequestGroup> group)
      : group_(std::move(group)), stat_(group_->calculateStat())
  {}

  DownloadStatus getStatus() override
  {
    // The active state is tested first, so a download that was asked to pause still shows as
    // active until it has really stopped.
    if (group_->getState() == RequestGroup::STATE_ACTIVE) {
      return DOWNLOAD_ACTIVE;
    }
    return group_->isPauseRequested() ? DOWNLOAD_PAUSED : DOWNLOAD_WAITING;
  }

  int64_t getTotalLength() override { return group_->getTotalLength(); }
  int64_t getCompletedLength() override { return group_->getCompletedLength(); }
  int64_t getUploadLength() override { return stat_.allTimeUploadLength; }
  int getDownloadSpeed() override { return saturatingCast<int>(stat_.downloadSpeed); }
  int getUploadSpeed() override { return saturatingCast<int>(stat_.uploadSpeed); }
  size_t getPieceLength() override { return static_cast<size_t>(context().getPieceLength()); }
  int getNumPieces() override { return saturatingCast<int>(context().getNumPieces()); }
  int getConnections() override { return group_->getNumConnection(); }
  int getErrorCode() override { return group_->getLastErrorCode(); }
  const std::vector<kv_gid_t>& getFollowedBy() override { return group_->getFollowedBy(); }
  kv_gid_t getFollowing() override { return group_->getFollowing(); }
  kv_gid_t getBelongsTo() override { return group_->getBelongsTo(); }
  const std::string& getDir() override { return option().get(PREF_DIR); }

  const std::string& getInfoHash() override
  {
    // The attribute check comes first because other downloads carry no torrent data; they get an
    // empty string.
    return context().hasAttribute(CTX_ATTR_BT) ? bittorrent::getInfoHash(context()) : KVSTR::NIL;
  }

  BtMetaInfoData getBtMetaInfo() override
  {
    if (!context().hasAttribute(CTX_ATTR_BT)) {
      return {};
    }
    const TorrentAttribute& torrent = *bittorrent::getTorrentAttrs(context());
    // Until the metadata has arrived, as with a magnet link, the name is withheld and an empty one
    // returned.
    return {torrent.announceList, torrent.comment, torrent.creationDate, torrent.mode,
            torrent.metadata.empty() ? std::string() : torrent.name};
  }

private:
  [[nodiscard]] const DownloadContext& context() const { return *group_->getDownloadContext(); }
  [[nodiscard]] const FileEntries& files() const override { return context().getFileEntries(); }
  [[nodiscard]] const Option& option() const override { return *group_->getOption(); }

  [[nodiscard]] ByteView bitfield() const override
  {
    // A group may have no piece storage yet. The empty view then stands for no pieces completed.
    const auto& storage = group_->getPieceStorage();
    return storage ? storage->getBitfield() : ByteView();
  }

  // Must stay declared before `stat_`, whose initialiser calls through it. Sharing ownership keeps
  // the group usable even after it has left the queue.
  std::shared_ptr<RequestGroup> group_;
  TransferStat stat_;
};

// View of a stopped download, read from the record that the queue keeps of it. Nothing is being
// transferred any more, so speeds and connections are constant zeros.
class DownloadResultDH final : public BasicDownloadHandle {
public:
  explicit DownloadResultDH(std::shared_ptr<DownloadResult> result) : result_(std::move(result)) {}

  DownloadStatus getStatus() override
  {
    if (result_->result == error_code::FINISHED) {
      return DOWNLOAD_COMPLETE;
    }
    // Every code other than finished and removed counts as an error; getErrorCode() tells which
    // one it was.
    return result_->result == error_code::REMOVED ? DOWNLOAD_REMOVED : DOWNLOAD_ERROR;
  }

  int64_t getTotalLength() override { return result_->totalLength; }
  int64_t getCompletedLength() override { return result_->completedLength; }
  int64_t getUploadLength() override { return result_->uploadLength; }
  int getDownloadSpeed() override { return 0; }
  int getUploadSpeed() override { return 0; }
  size_t getPieceLength() override { return static_cast<size_t>(result_->pieceLength); }
  int getNumPieces() override { return saturatingCast<int>(result_->numPieces); }
  int getConnections() override { return 0; }
  int getErrorCode() override { return result_->result; }
  const std::vector<kv_gid_t>& getFollowedBy() override { return result_->followedBy; }
  kv_gid_t getFollowing() override { return result_->following; }
  kv_gid_t getBelongsTo() override { return result_->belongsTo; }
  const std::string& getDir() override { return result_->dir; }
  const std::string& getInfoHash() override { return result_->infoHash; }
  // The record is not consulted for torrent details, so this is empty even where getInfoHash() has
  // a value.
  BtMetaInfoData getBtMetaInfo() override { return {}; }

private:
  [[nodiscard]] const FileEntries& files() const override { return result_->fileEntries; }
  [[nodiscard]] ByteView bitfield() const override { return asBytes(result_->bitfield); }
  [[nodiscard]] const Option& option() const override { return *result_->option; }

  std::shared_ptr<DownloadResult> result_;
};

} // namespace

// Looks among the queued downloads first and then among the results, so a GID found in both gives
// the live view. Returns null when neither has it. The caller owns the handle and gives it back
// through deleteDownloadHandle().
DownloadHandle* getDownloadHandle(Session* session, kv_gid_t gid)
{
  std::unique_ptr<DownloadHandle> handle;
  if (auto group = session->queue().findGroup(gid)) {
    handle = std::make_unique<RequestGroupDH>(std::move(group));
  } else if (auto result = session->queue().findDownloadResult(gid)) {
    handle = std::make_unique<DownloadResultDH>(std::move(result));
  }
  return handle.release();
}

void deleteDownloadHandle(DownloadHandle* handle)
{
  // Taking ownership is the whole job: the handle is destroyed at the end of the scope, and null
  // is harmless.
  const std::unique_ptr<DownloadHandle> owner(handle);
}

} // namespace korvo
