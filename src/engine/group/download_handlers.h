#pragma once

#include "engine/group/DownloadHandler.h"

/// The process-wide handlers, each made on first use.
namespace korvo::download_handlers {

/// Keeps any download in memory, in a ByteArrayDiskWriter.
[[nodiscard]] const PreDownloadHandler* getMemoryPreDownloadHandler();
/// The same, for Metalink documents only.
[[nodiscard]] const PreDownloadHandler* getMetalinkPreDownloadHandler();
/// Keeps a torrent file in memory.
[[nodiscard]] const PreDownloadHandler* getBtPreDownloadHandler();

[[nodiscard]] const PostDownloadHandler* getMetalinkPostDownloadHandler();
[[nodiscard]] const PostDownloadHandler* getBtPostDownloadHandler();
[[nodiscard]] const PostDownloadHandler* getUTMetadataPostDownloadHandler();

} // namespace korvo::download_handlers
