#pragma once

#include "bittorrent/metainfo/metainfo.h"
#include "core/value/BencodeParser.h"
#include "storage/disk/ValueBaseDiskWriter.h"

namespace korvo {

/// Decodes a torrent file as it arrives.
class BencodeDiskWriter final : public ValueBaseDiskWriter<bittorrent::BencodeParser> {
public:
  /// Throws DlAbortEx once the file is too large to be a torrent's.
  void writeData(ByteView data, int64_t offset) override
  {
    bittorrent::checkMetainfoSize(offset + std::ssize(data));
    ValueBaseDiskWriter::writeData(data, offset);
  }
};

} // namespace korvo
