#pragma once

#include "bittorrent/metainfo/metainfo.h"
#include "storage/disk/ByteArrayDiskWriter.h"

namespace korvo {

/// Keeps a torrent file in memory. It is decoded only when complete: after a retry or with
/// pipelining its bytes come twice or out of order, and a checksum has to read them back.
class MetainfoDiskWriter final : public ByteArrayDiskWriter {
public:
  MetainfoDiskWriter() : ByteArrayDiskWriter(bittorrent::MAX_METAINFO_SIZE) {}

  /// Throws DlAbortEx (BENCODE_PARSE_ERROR) once the file is too large to be a torrent's.
  void writeData(ByteView data, int64_t offset) override
  {
    bittorrent::checkMetainfoSize(offset + std::ssize(data));
    ByteArrayDiskWriter::writeData(data, offset);
  }
};

} // namespace korvo
