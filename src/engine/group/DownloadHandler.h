#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

// A download whose content is itself a torrent or a Metalink document can be followed: a handler
// before it may keep it in memory, and a handler after it makes new downloads from it.

namespace korvo {

class RequestGroup;

class RequestGroupCriteria {
public:
  virtual ~RequestGroupCriteria() = default;

  [[nodiscard]] virtual bool match(const RequestGroup& group) const = 0;
};

/// Matches a single-file download by its extension or its content type, in any letter case.
class ContentTypeRequestGroupCriteria final : public RequestGroupCriteria {
public:
  /// Both tables must outlive the criteria.
  ContentTypeRequestGroupCriteria(std::span<const std::string_view> contentTypes,
                                  std::span<const std::string_view> extensions) noexcept
      : contentTypes_(contentTypes), extensions_(extensions)
  {}

  [[nodiscard]] bool match(const RequestGroup& group) const override;

private:
  std::span<const std::string_view> contentTypes_;
  std::span<const std::string_view> extensions_;
};

[[nodiscard]] std::span<const std::string_view> getMetalinkExtensions() noexcept;
[[nodiscard]] std::span<const std::string_view> getMetalinkContentTypes() noexcept;
[[nodiscard]] std::span<const std::string_view> getBtExtensions() noexcept;
[[nodiscard]] std::span<const std::string_view> getBtContentTypes() noexcept;

class DownloadHandler {
public:
  virtual ~DownloadHandler() = default;

  /// A handler without criteria accepts every download.
  [[nodiscard]] bool canHandle(const RequestGroup& group) const
  {
    return !criteria_ || criteria_->match(group);
  }

  void setCriteria(std::unique_ptr<RequestGroupCriteria> criteria)
  {
    criteria_ = std::move(criteria);
  }

private:
  std::unique_ptr<RequestGroupCriteria> criteria_;
};

class PreDownloadHandler : public DownloadHandler {
public:
  virtual void execute(RequestGroup& group) const = 0;
};

class PostDownloadHandler : public DownloadHandler {
public:
  /// Appends the downloads that follow from the content of `finished`.
  /// Throws a RecoverableException if the content is of no use.
  virtual void getNextRequestGroups(std::vector<std::shared_ptr<RequestGroup>>& groups,
                                    RequestGroup& finished) const = 0;
};

} // namespace korvo
