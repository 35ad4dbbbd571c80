#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Bencode written by hand, so that no fixture depends on the encoder under test.

namespace korvo::test {

/// Keys and their encoded values.
using BencodeMembers = std::map<std::string, std::string>;

inline std::string bstr(std::string_view text)
{
  return std::to_string(text.size()) + ':' + std::string(text);
}

inline std::string bint(int64_t value)
{
  return 'i' + std::to_string(value) + 'e';
}

inline std::string blist(const std::vector<std::string>& values)
{
  std::string encoded = "l";
  for (const auto& value : values) {
    encoded += value;
  }
  return encoded + 'e';
}

/// Leaves out a key whose value is empty.
inline std::string bdict(const BencodeMembers& members)
{
  std::string encoded = "d";
  for (const auto& [key, value] : members) {
    encoded += value.empty() ? "" : bstr(key) + value;
  }
  return encoded + 'e';
}

/// An element of "files".
inline std::string bfile(int64_t length, std::vector<std::string> path)
{
  for (auto& element : path) {
    element = bstr(element);
  }
  return bdict({{"length", bint(length)}, {"path", blist(path)}});
}

/// The torrent "n" of 20 bytes in two pieces, but for what `info` and `root` say.
inline std::string torrentFile(BencodeMembers info = {}, BencodeMembers root = {})
{
  info.insert({{"name", bstr("n")},
               {"length", bint(20)},
               {"piece length", bint(16)},
               {"pieces", bstr(std::string(20, 'a') + std::string(20, 'b'))}});
  root.insert({"info", bdict(info)});
  return bdict(root);
}

} // namespace korvo::test
