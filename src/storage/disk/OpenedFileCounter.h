#pragma once

#include <cstddef>
#include <vector>

namespace korvo {

class MultiDiskAdaptor;

/// Bounds the files that all multi-file downloads of a session hold open together, by having random
/// ones closed.
class OpenedFileCounter {
public:
  explicit OpenedFileCounter(size_t maxOpenFiles) : maxOpenFiles_(maxOpenFiles) {}

  /// A lower bound takes effect when the next file is opened.
  void setMaxOpenFiles(size_t count) noexcept { maxOpenFiles_ = count; }
  [[nodiscard]] size_t getNumOpenFiles() const noexcept { return numOpenFiles_; }

  /// Makes room for one more file.
  void ensureMaxOpenFileLimit();
  /// `adaptor` has opened a file, and may be asked to close some until it reports them all closed.
  void addOpenedFile(MultiDiskAdaptor& adaptor);
  /// `adaptor` has closed all of its files, which were `count`.
  void reduceNumOfOpenedFile(MultiDiskAdaptor& adaptor, size_t count) noexcept;

private:
  std::vector<MultiDiskAdaptor*> adaptors_;
  size_t maxOpenFiles_;
  size_t numOpenFiles_ = 0;
};

} // namespace korvo
