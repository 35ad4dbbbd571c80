#pragma once

#include <string>
#include <string_view>

#include "core/cuid.h"

namespace korvo {

class DownloadEngine;
class FileEntry;
class Option;
class Request;
class RequestGroup;

/// What HTTP and FTP both do when a download's first connection learns about the file. The
/// functions that set up storage throw when the local file cannot or may not be written.
namespace download_setup {

/// The decoded last segment of the URI's path, or Request::DEFAULT_FILE. Not yet safe as a path.
[[nodiscard]] std::string filenameInUri(const Request& request);

/// Gives a file that has no path yet one in "dir", made from a name that cannot be trusted.
void nameFile(FileEntry& file, std::string_view name, const Option& option);

/// The file's path, or while it has none, the one that the URI suggests.
[[nodiscard]] std::string expectedPath(const FileEntry& file, const Request& request,
                                       const Option& option);

[[nodiscard]] bool hasControlFile(const std::string& path);

/// Settles the file's name and makes the piece storage. The file is not opened yet.
void prepareKnownLength(RequestGroup& group);

/// Creates the file, without a control file, and gives its only segment to the connection `cuid`.
void prepareUnknownLength(RequestGroup& group, cuid_t cuid);

/// Ends the download of a file of no bytes, or queues the check of its digest.
void completeEmptyFile(RequestGroup& group, DownloadEngine& engine);

/// Counts the download as complete and verified without a transfer. Needs the piece storage.
void markComplete(RequestGroup& group);

/// The same for a file that is there already, which the user is told.
void acceptLocalFile(RequestGroup& group);

} // namespace download_setup

} // namespace korvo
