#pragma once

#include <memory>
#include <vector>

// What all makers of downloads from another download's content need.

namespace korvo {

class DiskAdaptor;
class MetadataInfo;
class RequestGroup;

/// Keeps the content of a finished download open for reading, whether on disk or in memory.
class FinishedContent {
public:
  /// Throws a RecoverableException when the file cannot be opened.
  explicit FinishedContent(const RequestGroup& finished);
  ~FinishedContent();
  FinishedContent(const FinishedContent&) = delete;
  FinishedContent& operator=(const FinishedContent&) = delete;

  [[nodiscard]] DiskAdaptor& getDiskAdaptor() const noexcept { return *disk_; }

private:
  std::shared_ptr<DiskAdaptor> disk_;
};

/// Links `followers` with the download that they were made from, pauses them if "pause-metadata"
/// applies, and appends them to `groups`. Unless null, `origin` is what the session file will name
/// in their place.
void appendFollowers(std::vector<std::shared_ptr<RequestGroup>>& groups, RequestGroup& finished,
                     const std::vector<std::shared_ptr<RequestGroup>>& followers,
                     const std::shared_ptr<MetadataInfo>& origin);

} // namespace korvo
