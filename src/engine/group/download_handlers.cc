/*
 * Supplies the handlers that act before a download starts or after it has ended. The pre-download
 * ones redirect the content to memory, and two of them are limited by content type and extension.
 * The handlers live in function-local statics, so callers get a shared pointer target that they
 * must not delete.
 */
#include "engine/group/download_handlers.h"

#include "bittorrent/follow/BtPostDownloadHandler.h"
#include "bittorrent/follow/MetainfoDiskWriter.h"
#include "bittorrent/follow/UTMetadataPostDownloadHandler.h"
#include "core/Immortal.h"
#include "engine/group/RequestGroup.h"
#include "metalink/MetalinkPostDownloadHandler.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"

namespace korvo::download_handlers {

namespace {

/// Sends a download to a Writer in memory, over one connection.
template <typename Writer>
class MemoryPreDownloadHandler final : public PreDownloadHandler {
public:
  // Sets no criteria, which is what lets the handler apply to any download.
  MemoryPreDownloadHandler() = default;

  MemoryPreDownloadHandler(std::span<const std::string_view> contentTypes,
                           std::span<const std::string_view> extensions)
  {
    setCriteria(std::make_unique<ContentTypeRequestGroupCriteria>(contentTypes, extensions));
  }

  void execute(RequestGroup& group) const override
  {
    group.keepInMemory(std::make_shared<AnonDiskWriterFactory<Writer>>());
    // Replaces the number of connections that the options had given the group.
    group.setNumConcurrentCommand(1);
  }
};

template <typename Handler>
const Handler* instanceOf()
{
  // There is one object for each Handler type, made on the first call.
  static Immortal<Handler> handler;
  return &*handler;
}

} // namespace

const PreDownloadHandler* getMemoryPreDownloadHandler()
{
  return instanceOf<MemoryPreDownloadHandler<ByteArrayDiskWriter>>();
}

const PreDownloadHandler* getMetalinkPreDownloadHandler()
{
  // Has a static of its own, although the type is the one that getMemoryPreDownloadHandler() uses:
  // sharing that object through instanceOf() would lose the criteria.
  static Immortal<MemoryPreDownloadHandler<ByteArrayDiskWriter>> handler(getMetalinkContentTypes(),
                                                                         getMetalinkExtensions());
  return &*handler;
}

const PreDownloadHandler* getBtPreDownloadHandler()
{
  static Immortal<MemoryPreDownloadHandler<MetainfoDiskWriter>> handler(getBtContentTypes(),
                                                                        getBtExtensions());
  return &*handler;
}

const PostDownloadHandler* getMetalinkPostDownloadHandler()
{
  return instanceOf<MetalinkPostDownloadHandler>();
}

const PostDownloadHandler* getBtPostDownloadHandler()
{
  return instanceOf<BtPostDownloadHandler>();
}

const PostDownloadHandler* getUTMetadataPostDownloadHandler()
{
  return instanceOf<UTMetadataPostDownloadHandler>();
}

} // namespace korvo::download_handlers
