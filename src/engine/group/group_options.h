#pragma once

// Options that shape a download's context, both when it is made and when they change later.

namespace korvo {

class DownloadContext;
class Option;

/// "checksum": TYPE=HEX becomes the digest of the whole file.
void applyChecksum(DownloadContext& context, const Option& option);

/// "select-file"
void applyFileSelection(DownloadContext& context, const Option& option);

/// "index-out", within "dir". Throws DlAbortEx for an index that names no file.
void applyIndexOut(DownloadContext& context, const Option& option);

} // namespace korvo
