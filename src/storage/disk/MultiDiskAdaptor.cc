/*
 * Maps a download's continuous byte range onto its files. An open call first rebuilds the entries,
 * which settles what files get a writer; reads and writes then find the entry that holds the
 * offset and walk on from there, opening files as they go. Lookup and piece marking both rely on
 * file entries sorted by offset without gaps. The list of opened entries and the opened file
 * counter have to follow each open and close.
 */
#include "storage/disk/MultiDiskAdaptor.h"

#include <algorithm>
#include <ranges>

#include "core/Exception.h"
#include "core/crypto/random.h"
#include "core/io/File.h"
#include "core/log/log.h"
#include "storage/disk/DefaultDiskWriter.h"
#include "storage/disk/OpenedFileCounter.h"
#include "storage/disk/allocation_iterators.h"
#include "storage/model/FileEntry.h"

namespace korvo {

MultiDiskAdaptor::MultiDiskAdaptor(FileEntries fileEntries, int32_t pieceLength)
    : DiskAdaptor(std::move(fileEntries)), pieceLength_(pieceLength)
{}

MultiDiskAdaptor::~MultiDiskAdaptor()
{
  closeFile();
}

void MultiDiskAdaptor::resetDiskWriterEntries()
{
  // Comes first because openedDiskWriterEntries_ points into the vector that is cleared below.
  closeFile();
  for (DiskWriterEntry& entry : diskWriterEntries_) {
    if (entry.diskWriter && entry.diskWriter->needsFlush()) {
      unsyncedWriters_.push_back(std::move(entry.diskWriter));
    }
  }
  diskWriterEntries_.clear();
  for (const auto& file : getFileEntries()) {
    diskWriterEntries_.push_back({.fileEntry = file, .needsFileAllocation = file->isRequested()});
  }
  // Runs before the writers are made, since its marks help decide who gets one. A piece length of
  // 0 would make it divide by zero.
  if (pieceLength_ > 0) {
    markFilesSharingPieces();
  }

  for (DiskWriterEntry& entry : diskWriterEntries_) {
    if (entry.needsFileAllocation || entry.needsDiskWriter || entry.fileEntry->exists()) {
      KV_LOG_DEBUG("Creating DiskWriter for filename=%s", entry.fileEntry->getPath().c_str());
      entry.diskWriter = std::make_unique<DefaultDiskWriter>(entry.fileEntry->getPath());
      if (readOnly_) {
        entry.diskWriter->enableReadOnly();
      }
    }
  }
}

// Looks forwards for unrequested files in a requested file's last piece, and backwards for those
// in its first. With pieces of 16 bytes, a requested file of bytes 20 to 39 ends in piece 39 / 16
// = 2, so an unrequested file at offset 40 is marked (40 / 16 = 2), but one at 48 is not. Its
// first piece starts at 20 - 20 % 16 = 16, so an unrequested file of bytes 0 to 19, which reaches
// beyond 16, needs allocation.
void MultiDiskAdaptor::markFilesSharingPieces()
{
  int64_t lastPiece = -1;
  for (DiskWriterEntry& entry : diskWriterEntries_) {
    const FileEntry& file = *entry.fileEntry;
    if (!file.isRequested() && file.getOffset() / pieceLength_ <= lastPiece) {
      KV_LOG_DEBUG("%s needs DiskWriter", file.getPath().c_str());
      entry.needsDiskWriter = true;
    } else if (file.isRequested() && file.getLength() > 0) {
      lastPiece = (file.getLastOffset() - 1) / pieceLength_;
    }
  }

  int64_t start = INT64_MAX;
  for (auto& entry : std::views::reverse(diskWriterEntries_)) {
    const FileEntry& file = *entry.fileEntry;
    if (file.isRequested()) {
      start = file.getOffset() - file.getOffset() % pieceLength_;
    } else if (file.getOffset() >= start || file.getLastOffset() > start) {
      KV_LOG_DEBUG("%s needs file allocation", file.getPath().c_str());
      entry.needsFileAllocation = true;
    }
  }
}

void MultiDiskAdaptor::openAll(OpenOperation open)
{
  resetDiskWriterEntries();
  for (DiskWriterEntry& entry : diskWriterEntries_) {
    openIfNot(entry, open);
  }
}

void MultiDiskAdaptor::openIfNot(DiskWriterEntry& entry, OpenOperation open)
{
  if (entry.opened || !entry.diskWriter) {
    return;
  }
  const auto& counter = getOpenedFileCounter();
  if (counter) {
    // Room is made before the file is opened. The files closed for it may belong to this very
    // adaptor, but `entry` is not listed yet and cannot be picked.
    counter->ensureMaxOpenFileLimit();
  }
  (*entry.diskWriter.*open)();
  entry.opened = true;
  openedDiskWriterEntries_.push_back(&entry);
  if (counter) {
    counter->addOpenedFile(*this);
  }
}

void MultiDiskAdaptor::closeFile()
{
  for (DiskWriterEntry* entry : openedDiskWriterEntries_) {
    entry->diskWriter->closeFile();
    entry->opened = false;
  }
  if (const auto& counter = getOpenedFileCounter()) {
    // Even a count of 0 matters, as the call also takes this adaptor off the counter's list of
    // plain pointers.
    counter->reduceNumOfOpenedFile(*this, openedDiskWriterEntries_.size());
  }
  openedDiskWriterEntries_.clear();
}

size_t MultiDiskAdaptor::tryCloseFile(size_t count)
{
  auto& opened = openedDiskWriterEntries_;
  count = std::min(count, opened.size());
  for (size_t i = 0; i < count; ++i) {
    // A reference to the slot, which the last pointer fills below so that the others need not
    // shift.
    auto& entry =
        opened.begin()[SimpleRandomizer::getInstance().getRandomNumber(std::ssize(opened))];
    entry->diskWriter->closeFile();
    entry->opened = false;
    entry = opened.back();
    opened.pop_back();
  }
  return count;
}

/// Returns the entries from the one that holds the byte on.
std::span<DiskWriterEntry> MultiDiskAdaptor::findFirstDiskWriterEntry(int64_t offset)
{
  // Finds the first file that starts beyond the offset; the one before it is the candidate. Of
  // several files with the same offset this picks the last, so empty ones in front of it are
  // skipped.
  const auto next =
      std::ranges::upper_bound(diskWriterEntries_, offset, {}, [](const DiskWriterEntry& entry) {
        return entry.fileEntry->getOffset();
      });
  if (next == diskWriterEntries_.begin() || offset >= std::prev(next)->fileEntry->getLastOffset()) {
    throw DlAbortEx(fmt("The offset is out of range, offset=%ld", offset));
  }
  return {std::prev(next), diskWriterEntries_.end()};
}

/// Calls visit(writer, offset in the file, length) for each file that the range touches, for as
/// long as that returns true.
template <typename Visit>
void MultiDiskAdaptor::forEachPart(int64_t offset, size_t length, Visit visit)
{
  for (DiskWriterEntry& entry : findFirstDiskWriterEntry(offset)) {
    const FileEntry& file = *entry.fileEntry;
    // With files of 10 and 20 bytes, 10 bytes from offset 6 become 4 bytes at position 6 of the
    // first file and 6 bytes at position 0 of the second. For an empty file in between the part is
    // 0, and it is not visited.
    const size_t part = std::min(length, static_cast<size_t>(file.getLastOffset() - offset));
    // A file that the counter had closed comes back through openFile(), which keeps its content,
    // even if the first open had emptied it.
    openIfNot(entry);
    if (part > 0 && !entry.opened) {
      throw DlAbortEx(fmt("DiskWriter for offset=%ld, filename=%s is not opened.", offset,
                          file.getPath().c_str()));
    }
    if ((part > 0 && !visit(*entry.diskWriter, file.gtoloff(offset), part)) || part == length) {
      return;
    }
    offset += static_cast<int64_t>(part);
    length -= part;
  }
}

void MultiDiskAdaptor::writeChunks(std::span<const ByteView> chunks, int64_t offset)
{
  size_t length = 0;
  for (const ByteView chunk : chunks) {
    length += chunk.size();
  }
  auto next = chunks.begin();
  ByteView rest;
  std::vector<ByteView> slices;
  forEachPart(offset, length, [&](DiskWriter& writer, int64_t position, size_t part) {
    // `length` is the whole write, not what is left of it, so this holds only when one file takes
    // everything and no chunk needs cutting.
    if (part == length) {
      writer.writeChunks(chunks, position);
      return true;
    }
    // `rest` is the unwritten tail of the current chunk and is carried over from one file to the
    // next. With chunks of 6 and 8 bytes and a border after 10, the first file gets slices of 6
    // and 4, the second the remaining 4.
    for (slices.clear(); part > 0; part -= slices.back().size()) {
      rest = rest.empty() ? *next++ : rest;
      slices.push_back(rest.first(std::min(part, rest.size())));
      rest = rest.subspan(slices.back().size());
    }
    writer.writeChunks(slices, position);
    return true;
  });
}

size_t MultiDiskAdaptor::read(MutableByteView buffer, int64_t offset, bool dropCache)
{
  size_t total = 0;
  forEachPart(offset, buffer.size(), [&](DiskWriter& writer, int64_t position, size_t part) {
    while (part > 0) {
      const size_t count = writer.readData(buffer.subspan(total, part), position);
      // Stopping the whole walk here, not just this file, keeps the bytes read a gapless prefix of
      // the buffer.
      if (count == 0) {
        return false;
      }
      if (dropCache) {
        writer.dropCache(static_cast<int64_t>(count), position);
      }
      position += static_cast<int64_t>(count);
      total += count;
      part -= count;
    }
    return true;
  });
  return total;
}

size_t MultiDiskAdaptor::readData(MutableByteView buffer, int64_t offset)
{
  return read(buffer, offset, false);
}

size_t MultiDiskAdaptor::readDataDropCache(MutableByteView buffer, int64_t offset)
{
  return read(buffer, offset, true);
}

void MultiDiskAdaptor::flushOSBuffers()
{
  for (const auto& writer : unsyncedWriters_) {
    writer->flushOSBuffers();
  }
  // Reached only when every sync worked: otherwise the writers stay listed, and a failed one
  // throws again at the next call.
  unsyncedWriters_.clear();
  for (const DiskWriterEntry& entry : diskWriterEntries_) {
    if (entry.diskWriter) {
      entry.diskWriter->flushOSBuffers();
    }
  }
}

bool MultiDiskAdaptor::fileExists() const
{
  return std::ranges::any_of(getFileEntries(), &FileEntry::exists);
}

int64_t MultiDiskAdaptor::size() const
{
  int64_t size = 0;
  for (const auto& file : getFileEntries()) {
    size += File(file->getPath()).size();
  }
  return size;
}

void MultiDiskAdaptor::cutTrailingGarbage()
{
  for (DiskWriterEntry& entry : diskWriterEntries_) {
    if (entry.diskWriter && entry.diskWriter->size() > entry.fileEntry->getLength()) {
      openIfNot(entry);
      entry.diskWriter->truncate(entry.fileEntry->getLength());
    }
  }
}

size_t MultiDiskAdaptor::utime(const Time& accessTime, const Time& modificationTime)
{
  size_t count = 0;
  for (const auto& entry : getFileEntries()) {
    const File file(entry->getPath());
    if (entry->isRequested() && file.isFile() && file.utime(accessTime, modificationTime)) {
      ++count;
    }
  }
  return count;
}

std::unique_ptr<FileAllocationIterator> MultiDiskAdaptor::fileAllocationIterator()
{
  return std::make_unique<MultiFileAllocationIterator>(*this);
}

void MultiDiskAdaptor::enableMmap()
{
  for (const DiskWriterEntry& entry : diskWriterEntries_) {
    if (entry.diskWriter) {
      entry.diskWriter->enableMmap();
    }
  }
}

} // namespace korvo
