#pragma once

#include "storage/uri/URISelector.h"

namespace korvo {

/// Takes the URIs in list order.
class InorderURISelector final : public URISelector {
public:
  [[nodiscard]] std::string select(FileEntry& fileEntry, const UsedHosts& usedHosts) override;
};

} // namespace korvo
