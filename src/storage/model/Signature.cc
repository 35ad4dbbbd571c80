/*
 * Leaves writing the signature body to util::saveAs() and returns its result.
 */
#include "storage/model/Signature.h"

#include "core/io/paths.h"

namespace korvo {

bool Signature::save(const std::string& path) const
{
  return util::saveAs(path, body_);
}

} // namespace korvo
