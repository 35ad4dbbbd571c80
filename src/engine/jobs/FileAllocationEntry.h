#pragma once

#include <memory>

#include "engine/group/RequestGroupEntry.h"
#include "engine/jobs/ProgressAwareEntry.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

class FileAllocationIterator;

/// The job of giving a download's files their size, and of starting the transfer afterwards.
class FileAllocationEntry : public RequestGroupEntry, public ProgressAwareEntry {
public:
  /// The download must have its piece storage.
  explicit FileAllocationEntry(RequestGroup& group, std::unique_ptr<Command> nextCommand = nullptr);
  ~FileAllocationEntry() override;

  [[nodiscard]] int64_t getCurrentLength() const override;
  [[nodiscard]] int64_t getTotalLength() const override;
  [[nodiscard]] bool finished() const override;

  /// One bounded step.
  void allocateChunk();

  /// Appends the commands that carry the download on; the caller hands them to the engine.
  virtual void prepareForNextAction(CommandList& commands, DownloadEngine& engine) = 0;

  /// Saves the control file unless "auto-save-interval" is 0. A failure is logged and gives false.
  bool saveControlFileIfAutoSaved();

protected:
  /// Maps the files when the options ask for it and their size allows it.
  void enableMmapIfWanted();

private:
  [[nodiscard]] FileAllocationIterator& iterator() const;

  /// Made on first use: that looks at the files, which an entry with nothing to allocate need not.
  mutable std::unique_ptr<FileAllocationIterator> iterator_;
};

/// Allocation for HTTP and FTP downloads.
class StreamFileAllocationEntry final : public FileAllocationEntry {
public:
  using FileAllocationEntry::FileAllocationEntry;

  void prepareForNextAction(CommandList& commands, DownloadEngine& engine) override;
};

} // namespace korvo
