#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/value/ValueBase.h"

/// Whole bencoded documents (BEP 3).
namespace korvo::bencode2 {

/// Decodes the value at the front of `data` and sets `end` to its size; what follows is left alone.
/// Null for empty input. Throws DlAbortEx (BENCODE_PARSE_ERROR) for malformed input.
[[nodiscard]] std::unique_ptr<ValueBase> decode(std::string_view data, size_t& end);
[[nodiscard]] std::unique_ptr<ValueBase> decode(std::string_view data);

[[nodiscard]] inline std::unique_ptr<ValueBase> decode(ByteView data, size_t& end)
{
  return decode(asChars(data), end);
}

[[nodiscard]] inline std::unique_ptr<ValueBase> decode(ByteView data)
{
  return decode(asChars(data));
}

/// Null when the file cannot be read or does not decode.
[[nodiscard]] std::unique_ptr<ValueBase> decodeFile(const std::string& path);

/// The canonical form. Bencode has no Bool and no Null: they come out as nothing.
[[nodiscard]] std::string encode(const ValueBase* value);

} // namespace korvo::bencode2
