#pragma once

#include <memory>

#include "engine/group/RequestGroupEntry.h"
#include "engine/jobs/ProgressAwareEntry.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

class IteratableValidator;

/// The job of reading a download back and comparing it with its digests, and what follows from the
/// outcome. The outcome operations append to `commands`, which the caller hands to the engine.
class CheckIntegrityEntry : public RequestGroupEntry, public ProgressAwareEntry {
public:
  explicit CheckIntegrityEntry(RequestGroup& group, std::unique_ptr<Command> nextCommand = nullptr);
  ~CheckIntegrityEntry() override;

  /// 0 until initValidator().
  [[nodiscard]] int64_t getCurrentLength() const override;
  [[nodiscard]] int64_t getTotalLength() const override;

  /// Whether the download has the digests that this kind of check needs.
  [[nodiscard]] virtual bool isValidationReady() const = 0;
  virtual void initValidator() = 0;

  /// These three need initValidator().
  void validateChunk();
  [[nodiscard]] bool finished() const override;
  /// The verdict of a finished check: nothing that the download wants is missing or wrong.
  [[nodiscard]] virtual bool passed() const;

  virtual void onDownloadFinished(CommandList& commands, DownloadEngine& engine) = 0;
  virtual void onDownloadIncomplete(CommandList& commands, DownloadEngine& engine) = 0;

  /// Cuts the files to their expected lengths.
  void cutTrailingGarbage();

protected:
  void setValidator(std::unique_ptr<IteratableValidator> validator);

  /// Queues `entry` when the download needs allocation, else goes on with its next action at once.
  void proceedFileAllocation(CommandList& commands, std::unique_ptr<FileAllocationEntry> entry,
                             DownloadEngine& engine);
  /// The same with the allocation of an HTTP or FTP download, which takes over the next command.
  void proceedStreamDownload(CommandList& commands, DownloadEngine& engine);

private:
  std::unique_ptr<IteratableValidator> validator_;
};

/// Checks the digest of the whole file.
class ChecksumCheckIntegrityEntry final : public CheckIntegrityEntry {
public:
  using CheckIntegrityEntry::CheckIntegrityEntry;

  /// True: a mismatch starts the download over. Otherwise it ends it with CHECKSUM_ERROR.
  void setRedownload(bool redownload) noexcept { redownload_ = redownload; }

  [[nodiscard]] bool isValidationReady() const override;
  void initValidator() override;
  [[nodiscard]] bool passed() const override;
  void onDownloadFinished(CommandList&, DownloadEngine&) override {}
  void onDownloadIncomplete(CommandList& commands, DownloadEngine& engine) override;

private:
  bool redownload_ = false;
};

/// Checks the digest of every piece.
class PieceHashCheckIntegrityEntry : public CheckIntegrityEntry {
public:
  using CheckIntegrityEntry::CheckIntegrityEntry;

  [[nodiscard]] bool isValidationReady() const override;
  void initValidator() override;
};

/// The piece check of an HTTP or FTP download: what is missing is fetched.
class StreamCheckIntegrityEntry final : public PieceHashCheckIntegrityEntry {
public:
  using PieceHashCheckIntegrityEntry::PieceHashCheckIntegrityEntry;

  /// Goes on to the whole-file digest, where the pieces' do not replace it.
  void onDownloadFinished(CommandList& commands, DownloadEngine& engine) override;
  void onDownloadIncomplete(CommandList& commands, DownloadEngine& engine) override;
};

} // namespace korvo
