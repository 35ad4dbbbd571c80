/*
 * Describes the elements of the two Metalink formats as constant tables, each row giving an
 * element's name, its begin and end actions and the table of its children. Begin actions check
 * attributes and open a transaction in the controller; end actions pass the text on and commit it.
 * The v3 actions skip what they can't use without recording an error, whereas the v4 ones log
 * violations, which makes the whole document unusable. State between the two actions lives in the
 * controller, so the tables can be shared by all parsers.
 */
#include "metalink/MetalinkParserState.h"

#include "core/io/paths.h"
#include "core/text/numbers.h"
#include "metalink/MetalinkParserController.h"

namespace korvo {

namespace {

using Controller = MetalinkParserController;
using Attributes = MetalinkAttributes;
using State = MetalinkParserState;

/// An end action that hands the element's text to one operation of the controller.
template <auto Operation>
void passText(Controller& controller, std::string&& text)
{
  (controller.*Operation)(std::move(text));
}

/// An end action for an element whose text means nothing.
template <auto Operation>
void ignoreText(Controller& controller, std::string&& /*text*/)
{
  (controller.*Operation)();
}

// Both formats end these elements alike and differ only in how they begin them.
constexpr auto endFile = ignoreText<&Controller::commitEntryTransaction>;
constexpr auto endHash = passText<&Controller::commitChecksumTransaction>;
constexpr auto endPieces = ignoreText<&Controller::commitChunkChecksumTransaction>;
constexpr auto endPieceHash = passText<&Controller::addHashOfChunkChecksum>;
constexpr auto endSignature = passText<&Controller::commitSignatureTransaction>;
constexpr auto endUrl = passText<&Controller::commitResourceTransaction>;
constexpr auto endMetaurl = passText<&Controller::commitMetaurlTransaction>;

constexpr State VERSION = {"version", nullptr, passText<&Controller::setVersionOfEntry>};
constexpr State LANGUAGE = {"language", nullptr, passText<&Controller::setLanguageOfEntry>};
constexpr State OS = {"os", nullptr, passText<&Controller::setOSOfEntry>};

bool readSize(Controller& controller, std::string_view text)
{
  // A text that is no number becomes -1 and so fails the same test as a negative size. Zero
  // passes: an empty file has a known size.
  const int64_t size = util::parseLLIntNoThrow(text).value_or(-1);
  if (size >= 0) {
    controller.setFileLengthOfEntry(size);
  }
  return size >= 0;
}

namespace v3 {

void beginFile(Controller& controller, const Attributes& attrs)
{
  // With a missing or unsafe name no entry is opened, and the controller then ignores everything
  // inside this element.
  if (const auto name = attrs["name"]; !name.empty() && !util::detectDirTraversal(name)) {
    controller.newEntryTransaction(name);
  }
}

void endSize(Controller& controller, std::string&& text)
{
  // The result is dropped on purpose: a bad size leaves the size unknown, and the file is kept.
  readSize(controller, text);
}

void beginHash(Controller& controller, const Attributes& attrs)
{
  controller.newChecksumTransaction(attrs["type"]);
}

void beginPieces(Controller& controller, const Attributes& attrs)
{
  if (const auto length = util::parseUIntNoThrow(attrs["length"])) {
    controller.newChunkChecksumTransaction(attrs["type"], static_cast<int32_t>(*length));
  }
}

void beginPieceHash(Controller& controller, const Attributes& attrs)
{
  // Each hash names its piece here, so they may come in any order. Without a usable number the
  // hash can't be placed, and the whole set is given up.
  if (const auto index = util::parseUIntNoThrow(attrs["piece"])) {
    controller.createNewHashOfChunkChecksum(*index);
  } else {
    controller.cancelChunkChecksumTransaction();
  }
}

void beginSignature(Controller& controller, const Attributes& attrs)
{
  if (attrs.findAttr("type")) {
    controller.newSignatureTransaction();
  }
}

void beginResources(Controller& controller, const Attributes& attrs)
{
  const int32_t count = util::parseIntNoThrow(attrs["maxconnections"]).value_or(0);
  // A missing, malformed, zero or negative count becomes -1, which stands for not given. Passing 0
  // on would leave the download with no connections, since the smaller of this and the split is
  // used.
  controller.setMaxConnectionsOfEntry(count > 0 ? count : -1);
}

void beginUrl(Controller& controller, const Attributes& attrs)
{
  // A preference runs the other way: 100, the best, is priority 1.
  constexpr int32_t PRIORITY_OF_PREFERENCE_ZERO = 101;
  const int32_t preference = util::parseIntNoThrow(attrs["preference"]).value_or(-1);
  // The type is required in this format; a link without one is skipped. Preference 100 gives 101 -
  // 100 = 1 and preference 0 gives 101, both ahead of a link that states none, which gets 999999.
  if (const auto type = attrs.findAttr("type")) {
    controller.newResourceTransaction(type, attrs["location"],
                                      preference >= 0 ? PRIORITY_OF_PREFERENCE_ZERO - preference
                                                      : METALINK_LOWEST_PRIORITY);
  }
}

constexpr State IN_PIECES[] = {{"hash", beginPieceHash, endPieceHash}};

constexpr State IN_VERIFICATION[] = {
    {"hash", beginHash, endHash},
    {"pieces", beginPieces, endPieces, IN_PIECES},
    {"signature", beginSignature, endSignature},
};

constexpr State IN_RESOURCES[] = {{"url", beginUrl, endUrl}};

// The size may follow the verification element, which is why the controller holds piece hashes
// back until the file ends.
constexpr State IN_FILE[] = {
    {"size", nullptr, endSize},
    VERSION,
    LANGUAGE,
    OS,
    {"verification", nullptr, nullptr, IN_VERIFICATION},
    {"resources", beginResources, nullptr, IN_RESOURCES},
};

constexpr State IN_FILES[] = {{"file", beginFile, endFile, IN_FILE}};
constexpr State IN_METALINK[] = {{"files", nullptr, nullptr, IN_FILES}};
constexpr State METALINK = {"metalink", nullptr, nullptr, IN_METALINK};

} // namespace v3

namespace v4 {

/// Nothing, after recording why, when the element's priority is not valid.
std::optional<int32_t> readPriority(Controller& controller, const Attributes& attrs,
                                    const char* ifNoNumber, const char* ifOutOfRange)
{
  // A missing attribute is valid and means the lowest priority. Only an attribute that is present
  // can fail, either as no number or as one outside 1 to 999999.
  const auto text = attrs.findAttr("priority");
  const auto priority = text ? util::parseIntNoThrow(*text) : METALINK_LOWEST_PRIORITY;
  if (!priority) {
    controller.logError(ifNoNumber);
  } else if (*priority < 1 || *priority > METALINK_LOWEST_PRIORITY) {
    controller.logError(ifOutOfRange);
    return std::nullopt;
  }
  // Empty here if the text was no number, so both failures look the same to the caller, which then
  // begins no transaction.
  return priority;
}

void beginFile(Controller& controller, const Attributes& attrs)
{
  const auto name = attrs["name"];
  if (name.empty()) {
    controller.logError("Missing file@name");
  } else if (util::detectDirTraversal(name)) {
    controller.logError("Bad file@name");
  } else {
    controller.newEntryTransaction(name);
  }
}

void endSize(Controller& controller, std::string&& text)
{
  if (!readSize(controller, text)) {
    // Drops the file as well, so the elements that follow it inside the same file have no effect.
    controller.cancelEntryTransaction();
    controller.logError("Bad size");
  }
}

void beginHash(Controller& controller, const Attributes& attrs)
{
  // Only a missing type is an error. One that is given but not supported passes, and the
  // controller ignores that hash.
  if (attrs["type"].empty()) {
    controller.logError("Missing hash@type");
  } else {
    controller.newChecksumTransaction(attrs["type"]);
  }
}

void beginPieces(Controller& controller, const Attributes& attrs)
{
  const auto length = util::parseUIntNoThrow(attrs["length"]);
  // Tested before the parse result, so that a missing length is reported as missing and not as
  // bad.
  if (attrs["length"].empty()) {
    controller.logError("Missing pieces@length");
  } else if (!length) {
    controller.logError("Bad pieces@length");
  } else if (attrs["type"].empty()) {
    controller.logError("Missing pieces@type");
  } else {
    controller.newChunkChecksumTransaction(attrs["type"], static_cast<int32_t>(*length));
  }
}

void beginSignature(Controller& controller, const Attributes& attrs)
{
  if (attrs["mediatype"].empty()) {
    controller.logError("Missing signature@mediatype");
  } else {
    controller.newSignatureTransaction();
  }
}

void beginUrl(Controller& controller, const Attributes& attrs)
{
  if (const auto priority =
          readPriority(controller, attrs, "Bad url@priority", "url@priority is out of range")) {
    // No type is passed, so the controller derives it from the scheme once the URL is known.
    controller.newResourceTransaction(std::nullopt, attrs["location"], *priority);
  }
}

void beginMetaurl(Controller& controller, const Attributes& attrs)
{
  const auto name = attrs.findAttr("name");
  // The name may be left out, but if it is there it must be neither empty nor leave its folder. An
  // absent one is passed on below as empty text.
  if (name && (name->empty() || util::detectDirTraversal(*name))) {
    controller.logError("Bad metaurl@name");
    return;
  }
  const auto priority =
      readPriority(controller, attrs, "Bad metaurl@priority", "metaurl@priority is out of range");
  if (!priority) {
    return;
  }
  if (attrs["mediatype"].empty()) {
    controller.logError("Missing metaurl@mediatype");
  } else {
    // Any media type is accepted as valid here; the controller keeps only torrents.
    controller.newMetaurlTransaction(attrs["mediatype"], attrs["name"], *priority);
  }
}

// Without a begin action no index is set, so the hashes are numbered 0, 1, 2 in document order.
constexpr State IN_PIECES[] = {{"hash", nullptr, endPieceHash}};

// The name hash appears twice with different meanings: directly in a file it is the checksum of
// the whole, inside pieces that of one piece. The separate child tables keep them apart.
constexpr State IN_FILE[] = {
    {"size", nullptr, endSize},
    VERSION,
    LANGUAGE,
    OS,
    {"hash", beginHash, endHash},
    {"pieces", beginPieces, endPieces, IN_PIECES},
    {"signature", beginSignature, endSignature},
    {"url", beginUrl, endUrl},
    {"metaurl", beginMetaurl, endMetaurl},
};

constexpr State IN_METALINK[] = {{"file", beginFile, endFile, IN_FILE}};
constexpr State METALINK = {"metalink", nullptr, nullptr, IN_METALINK};

} // namespace v4
} // namespace

// Returns a reference to a constant with static storage, so it stays valid for the whole run and
// needs no release.
const MetalinkParserState& getMetalinkState() noexcept
{
  return v3::METALINK;
}

const MetalinkParserState& getMetalinkStateV4() noexcept
{
  return v4::METALINK;
}

} // namespace korvo
