/*
 * Serves a download that consists of a single file, so an offset in the download is also the
 * offset in that file and reaches the disk writer unchanged. Existence, size() and times go by the
 * file's path, while trimming asks the writer for the size. The target length kept here decides
 * what gets cut and how far allocation has to go.
 */
#include "storage/disk/DirectDiskAdaptor.h"

#include "core/io/File.h"
#include "storage/disk/allocation_iterators.h"
#include "storage/model/FileEntry.h"

namespace korvo {

DirectDiskAdaptor::DirectDiskAdaptor(std::shared_ptr<FileEntry> fileEntry, int64_t totalLength,
                                     std::unique_ptr<DiskWriter> diskWriter)
    : DiskAdaptor({std::move(fileEntry)}), diskWriter_(std::move(diskWriter)),
      totalLength_(totalLength)
{}

const std::string& DirectDiskAdaptor::getFilePath() const
{
  return getFileEntries().front()->getPath();
}

size_t DirectDiskAdaptor::readDataDropCache(MutableByteView buffer, int64_t offset)
{
  const size_t count = readData(buffer, offset);
  if (count > 0) {
    // The whole requested range is dropped, even after a short read; after an empty read nothing
    // is dropped.
    diskWriter_->dropCache(std::ssize(buffer), offset);
  }
  return count;
}

bool DirectDiskAdaptor::fileExists() const
{
  return File(getFilePath()).exists();
}

int64_t DirectDiskAdaptor::size() const
{
  return File(getFilePath()).size();
}

void DirectDiskAdaptor::cutTrailingGarbage()
{
  if (diskWriter_->size() > totalLength_) {
    truncate(totalLength_);
  }
}

size_t DirectDiskAdaptor::utime(const Time& accessTime, const Time& modificationTime)
{
  const File file(getFilePath());
  return file.isFile() && file.utime(accessTime, modificationTime) ? 1 : 0;
}

std::unique_ptr<FileAllocationIterator> DirectDiskAdaptor::fileAllocationIterator()
{
  return makeFileAllocationIterator(getFileAllocationMethod(), *diskWriter_, size(), totalLength_);
}

void DirectDiskAdaptor::enableReadOnly()
{
  diskWriter_->enableReadOnly();
  readOnly_ = true;
}

void DirectDiskAdaptor::disableReadOnly()
{
  diskWriter_->disableReadOnly();
  readOnly_ = false;
}

} // namespace korvo
