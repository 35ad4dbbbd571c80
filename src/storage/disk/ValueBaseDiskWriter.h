#pragma once

#include <memory>

#include "core/value/GenericParser.h"
#include "storage/disk/DiskWriter.h"

namespace korvo {

/// Parses what is written to it, which must arrive in order, and keeps only the value tree. Opening
/// it starts a new document.
template <typename Parser>
class ValueBaseDiskWriter : public DiskWriter {
public:
  void initAndOpenFile() override { parser_.reset(); }
  void openFile() override { parser_.reset(); }
  void openExistingFile() override { parser_.reset(); }
  void closeFile() override {}
  /// A parse error shows only in finalize().
  void writeData(ByteView data, int64_t /*offset*/) override { parser_.parseUpdate(asChars(data)); }
  size_t readData(MutableByteView /*buffer*/, int64_t /*offset*/) override { return 0; }
  [[nodiscard]] int64_t size() const override { return 0; }

  /// Ends the document and starts over. Null when the document was malformed or incomplete.
  [[nodiscard]] std::unique_ptr<ValueBase> finalize() { return parser_.parseFinal(); }

private:
  GenericParser<Parser> parser_;
};

} // namespace korvo
