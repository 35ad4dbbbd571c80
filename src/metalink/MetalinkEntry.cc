/*
 * Holds the files read from a document and the operations that filter and rank them. Metalinker
 * collects entries and gives up those that match a query. Each entry then adjusts its mirrors'
 * priorities, after which a reorder call sorts them; the adjustments only change numbers, so they
 * must come before the sort.
 */
#include "metalink/MetalinkEntry.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/arithmetic.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/ChunkChecksum.h"
#include "core/crypto/random.h"
#include "storage/model/FileEntry.h"
#include "storage/model/Signature.h"

namespace korvo {

namespace {

bool contains(std::span<const std::string> texts, std::string_view text)
{
  return std::ranges::find(texts, text) != texts.end();
}

} // namespace

// The names stand in the order of the enumerators, which index them directly. A new type needs its
// name at the same place, and TYPE_UNKNOWN has to stay last because it sets the array size.
std::string_view MetalinkResource::type2String(TYPE type) noexcept
{
  constexpr std::array<std::string_view, TYPE_UNKNOWN + 1> NAMES = {
      "ftp", "http", "https", "bittorrent", "not_supported", "unknown"};
  return NAMES[type];
}

// Defined here, where Checksum, ChunkChecksum and Signature are complete types, as the unique_ptr
// members need for deletion.
MetalinkEntry::MetalinkEntry() = default;
MetalinkEntry::~MetalinkEntry() = default;
MetalinkEntry::MetalinkEntry(MetalinkEntry&&) noexcept = default;
MetalinkEntry& MetalinkEntry::operator=(MetalinkEntry&&) noexcept = default;

std::vector<std::shared_ptr<FileEntry>>
MetalinkEntry::toFileEntry(std::span<const MetalinkEntry> entries)
{
  FileEntries files;
  files.reserve(entries.size());
  for (const auto& entry : entries) {
    files.push_back(std::make_shared<FileEntry>(entry.path, entry.length, 0));
  }
  return files;
}

bool MetalinkEntry::containsLanguage(std::string_view language) const
{
  return contains(languages, language);
}

bool MetalinkEntry::containsOS(std::string_view os) const
{
  return contains(oses, os);
}

void MetalinkEntry::setLocationPriority(std::span<const std::string> locations, int32_t delta)
{
  for (auto& resource : resources) {
    if (contains(locations, resource.location)) {
      // Saturates, so that repeated or large deltas can't wrap round and turn the best mirror into
      // the worst.
      resource.priority = saturatingAdd(resource.priority, delta);
    }
  }
}

void MetalinkEntry::setProtocolPriority(std::string_view protocol, int32_t delta)
{
  for (auto& resource : resources) {
    if (MetalinkResource::type2String(resource.type) == protocol) {
      resource.priority = saturatingAdd(resource.priority, delta);
    }
  }
}

void MetalinkEntry::reorderResourcesByPriority()
{
  // The shuffle has to come first: the sort then only separates different priorities.
  std::ranges::shuffle(resources, SimpleRandomizer::getInstance());
  std::ranges::sort(resources, {}, &MetalinkResource::priority);
}

void MetalinkEntry::reorderMetaurlsByPriority()
{
  // Stable, so links of equal priority keep the document's order and the first one is predictable.
  std::ranges::stable_sort(metaurls, {}, &MetalinkMetaurl::priority);
}

void MetalinkEntry::dropUnsupportedResource()
{
  std::erase_if(resources, [](const MetalinkResource& resource) {
    return resource.type == MetalinkResource::TYPE_NOT_SUPPORTED ||
           resource.type == MetalinkResource::TYPE_UNKNOWN;
  });
}

void Metalinker::addEntry(MetalinkEntry entry)
{
  entries_.push_back(std::move(entry));
}

std::vector<MetalinkEntry> Metalinker::queryEntry(std::string_view version,
                                                  std::string_view language, std::string_view os)
{
  std::vector<MetalinkEntry> matching;
  // Takes the whole list out and puts the entries that don't match back, in order, so a later
  // query can still find them.
  for (auto& entry : std::exchange(entries_, {})) {
    const bool matches = (version.empty() || entry.version == version) &&
                         (language.empty() || entry.containsLanguage(language)) &&
                         (os.empty() || entry.containsOS(os));
    (matches ? matching : entries_).push_back(std::move(entry));
  }
  return matching;
}

} // namespace korvo
