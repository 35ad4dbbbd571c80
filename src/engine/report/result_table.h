#pragma once

#include <span>

namespace korvo {

class OutputFile;
struct DownloadResult;

struct ResultTableStyle {
  /// A row for every selected file, with its progress, instead of one for each download.
  bool full = false;
  /// Counts only where the output supports colour.
  bool color = false;
};

/// Prints the table that ends a run, and a legend of the status words in it.
///
///   gid   |stat|avg speed  |path/URI
///   ======+====+===========+=========
///   2089b0|OK  |   512KiB/s|/tmp/a
void writeResultTable(OutputFile& out, std::span<const DownloadResult* const> results,
                      ResultTableStyle style);

} // namespace korvo
