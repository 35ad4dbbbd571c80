/*
 * Reads Metalink documents from a file or a stream, filters their entries by the options, and
 * groups entries that share a torrent. Both parsers run a MetalinkParserStateMachine over the XML
 * and pass it to takeResult, which turns a failure into an exception. The parseAndQuery overloads
 * add the filter. groupEntryByMetaurlName works on the entries afterwards, and points to them
 * rather than copying them.
 */
#include "metalink/metalink_helper.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "core/Exception.h"
#include "core/bytes.h"
#include "core/io/BinaryStream.h"
#include "core/value/XmlParser.h"
#include "metalink/MetalinkParserStateMachine.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo::metalink {

namespace {

bool feed(BinaryStream& stream, ParserStateMachine& machine)
{
  xml::XmlParser parser(machine);
  std::array<uint8_t, 4_KiB> block;
  int64_t offset = 0;
  while (const size_t length = stream.readData(block, offset)) {
    if (parser.parseUpdate(asChars(ByteView(block).first(length))) < 0) {
      return false;
    }
    offset += static_cast<int64_t>(length);
  }
  // Each block may parse and the document still be cut short, which shows only once the parser is
  // told that the input has ended.
  return parser.parseFinal() >= 0;
}

Metalinker takeResult(MetalinkParserStateMachine& machine, bool wellFormed)
{
  // Checked first, because the errors collected from a document that did not parse to its end may
  // be incomplete.
  if (!wellFormed) {
    throw DlAbortEx("Could not parse Metalink XML document.", error_code::METALINK_PARSE_ERROR);
  }
  if (machine.hasErrors()) {
    throw DlAbortEx(machine.getErrorString(), error_code::METALINK_PARSE_ERROR);
  }
  return machine.getResult();
}

std::vector<MetalinkEntry> query(Metalinker metalinker, const Option& option)
{
  return metalinker.queryEntry(option.get(PREF_METALINK_VERSION),
                               option.get(PREF_METALINK_LANGUAGE), option.get(PREF_METALINK_OS));
}

} // namespace

Metalinker parseFile(const std::string& filename, const std::string& baseUri)
{
  MetalinkParserStateMachine machine(baseUri);
  return takeResult(machine, xml::parseFile(filename, machine));
}

Metalinker parseBinaryStream(BinaryStream& stream, const std::string& baseUri)
{
  MetalinkParserStateMachine machine(baseUri);
  return takeResult(machine, feed(stream, machine));
}

std::vector<MetalinkEntry> parseAndQuery(const std::string& filename, const Option& option,
                                         const std::string& baseUri)
{
  return query(parseFile(filename, baseUri), option);
}

std::vector<MetalinkEntry> parseAndQuery(BinaryStream& stream, const Option& option,
                                         const std::string& baseUri)
{
  return query(parseBinaryStream(stream, baseUri), option);
}

// The groups hold pointers into `entries`, so the caller must keep that storage in place while it
// uses them.
std::vector<EntryGroup> groupEntryByMetaurlName(std::span<MetalinkEntry> entries)
{
  std::vector<EntryGroup> groups;
  // Maps a torrent's URL to its index in `groups`. The keys view the entries' own strings.
  std::unordered_map<std::string_view, size_t> sharedGroups;
  for (MetalinkEntry& entry : entries) {
    if (entry.metaurls.empty()) {
      groups.push_back({{}, {&entry}});
      continue;
    }
    const MetalinkMetaurl& metaurl = entry.metaurls.front();
    size_t index = groups.size();
    // Among others, a file of unknown size would count as empty should the torrent fail.
    if (!metaurl.name.empty() && entry.sizeKnown) {
      // For a new URL this stores the index of the group about to be added; for a known one it
      // yields the earlier index. Take A and C, which name files of torrent t, and B between them
      // without a metaurl: A opens group 0, B opens group 1, and C starts from 2 but gets 0 back
      // and joins A.
      index = sharedGroups.try_emplace(metaurl.url, index).first->second;
    }
    if (index == groups.size()) {
      groups.push_back({metaurl.url, {}});
    }
    groups[index].entries.push_back(&entry);
  }
  return groups;
}

} // namespace korvo::metalink
