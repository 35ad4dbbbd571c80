/*
 * Gives the storage tests a small download whose right content is known in advance. describe()
 * lays out the files and fills `source` with their expected bytes, start() builds a storage and a
 * segment manager on that layout, receive() writes parts of `source` through them, and onDisk()
 * reads the files back for comparison. describe() has to come before start(), and start() before
 * disk() or receive().
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/WrDiskCache.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "storage/piece/Piece.h"
#include "storage/segment/Segment.h"
#include "storage/segment/SegmentMan.h"
#include "storage/segment/SinkStreamFilter.h"
#include "support/TempDir.h"
#include "support/options.h"

namespace korvo::test {

constexpr int32_t BLOCK = Piece::BLOCK_LENGTH;

/// A download in a temporary folder, whose files are named "0", "1" and so on.
class StorageTest : public testing::Test {
protected:
  void describe(int32_t pieceLength, const std::vector<int64_t>& fileLengths)
  {
    FileEntries files;
    int64_t offset = 0;
    for (const int64_t length : fileLengths) {
      // The name is the index before the insertion, so the first file is "0". An empty file gets
      // the same offset as the file after it.
      files.push_back(
          std::make_shared<FileEntry>(dir / std::to_string(files.size()), length, offset));
      offset += length;
    }
    context = std::make_shared<DownloadContext>();
    context->setPieceLength(pieceLength);
    context->setFileEntries(std::move(files));
    source.resize(static_cast<size_t>(offset));
    // Never zero, so that a hole cannot pass for data.
    std::ranges::generate(source, [&] { return static_cast<char>(random() | 1U); });
  }

  /// Fresh storage, as at every start of a download.
  void start(WrDiskCache* cache = nullptr, std::shared_ptr<DiskWriterFactory> factory = nullptr)
  {
    // The context and the files on disk are kept, so a test can resume what an earlier start left
    // behind.
    storage = std::make_shared<DefaultPieceStorage>(context, *option);
    storage->setWrDiskCache(cache);
    if (factory) {
      storage->setDiskWriterFactory(std::move(factory));
    }
    storage->initStorage();
    segments = std::make_unique<SegmentMan>(context, storage);
  }

  [[nodiscard]] DiskAdaptor& disk() const { return *storage->getDiskAdaptor(); }

  [[nodiscard]] ByteView bytes(int64_t offset, int64_t length) const
  {
    // substr() shortens a length that runs past the end, so callers may ask for more than is left.
    // The view is valid until describe() refills `source`.
    return asBytes(
        std::string_view(source).substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
  }

  /// The segment's next bytes arrive.
  size_t receive(Segment& segment, int64_t length) const
  {
    return SinkStreamFilter(true).transform(&disk(), &segment,
                                            bytes(segment.getPositionToWrite(), length));
  }

  /// The files' contents, one after the other.
  [[nodiscard]] std::string onDisk() const
  {
    std::string content;
    for (const auto& file : context->getFileEntries()) {
      content += readFile(file->getPath());
    }
    return content;
  }

  /// From 0 to `limit` - 1.
  int64_t below(int64_t limit) { return static_cast<int64_t>(random() >> 1U) % limit; }

  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random{1};
  TempDir dir;
  std::string source;
  std::shared_ptr<Option> option = makeOption();
  std::shared_ptr<DownloadContext> context;
  std::shared_ptr<DefaultPieceStorage> storage;
  std::unique_ptr<SegmentMan> segments;
};

} // namespace korvo::test
