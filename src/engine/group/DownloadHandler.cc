/*
 * Decides whether a finished or starting download looks like a torrent or a Metalink document, and
 * holds the extension and content type tables for both. The tables are static, so the spans handed
 * out stay valid for criteria built from them. A criteria object reads the download's file entries
 * at each call, so its answer can change once a name or content type becomes known.
 */
#include "engine/group/DownloadHandler.h"

#include <algorithm>

#include "core/text/strings.h"
#include "engine/group/RequestGroup.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

constexpr std::string_view METALINK_EXTENSIONS[] = {".metalink", ".meta4"};
constexpr std::string_view METALINK_CONTENT_TYPES[] = {"application/metalink4+xml",
                                                       "application/metalink+xml"};
constexpr std::string_view BT_EXTENSIONS[] = {".torrent"};
constexpr std::string_view BT_CONTENT_TYPES[] = {"application/x-bittorrent"};

} // namespace

bool ContentTypeRequestGroupCriteria::match(const RequestGroup& group) const
{
  const FileEntries& files = group.getDownloadContext()->getFileEntries();
  // With several files, or none, there is no single document to follow.
  if (files.size() != 1) {
    return false;
  }
  const FileEntry& file = *files.front();
  const auto endsPath = [&](std::string_view end) { return util::iendsWith(file.getPath(), end); };
  const auto isType = [&](std::string_view type) {
    return util::strieq(file.getContentType(), type);
  };
  // Either sign is enough: a path ending in ".TORRENT" matches whatever its content type is.
  return std::ranges::any_of(extensions_, endsPath) || std::ranges::any_of(contentTypes_, isType);
}

std::span<const std::string_view> getMetalinkExtensions() noexcept
{
  return METALINK_EXTENSIONS;
}

std::span<const std::string_view> getMetalinkContentTypes() noexcept
{
  return METALINK_CONTENT_TYPES;
}

std::span<const std::string_view> getBtExtensions() noexcept
{
  return BT_EXTENSIONS;
}

std::span<const std::string_view> getBtContentTypes() noexcept
{
  return BT_CONTENT_TYPES;
}

} // namespace korvo
