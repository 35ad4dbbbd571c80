/*
 * Checks what option handlers make of a value: the text they store, the reason they give when they
 * refuse it, and what they fill in besides. Most cases take the handler for a preference from the
 * shared parser and run it on an empty Option, so whatever is found there afterwards came from
 * that one call. The OptionTable tests go over the complete set of handlers instead and hold it to
 * rules that a new option could break, such as unique letters and the layout of help texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/text/strings.h"
#include "options/OptionExceptions.h"
#include "options/OptionHandlerFactory.h"
#include "options/OptionHandlerImpl.h"
#include "support/options.h"

namespace korvo {
namespace {

using namespace std::literals;

// One row of a table. The expected text is the stored value in one test and the reason for the
// refusal in another.
struct Case {
  PrefPtr pref;
  std::string value;
  std::string expected;
};

// The result of find is not checked, so the preference must have a handler.
const OptionHandler& handlerOf(PrefPtr pref)
{
  return *OptionParser::getInstance()->find(pref);
}

/// The reason for which the value is refused.
std::string refusalOf(const OptionHandler& handler, std::string_view value)
{
  // A fresh store for each call lets the check below prove that a refused value leaves nothing
  // behind, not even in a companion option.
  Option option;
  try {
    handler.parse(option, value);
  } catch (const OptionHandlerException& e) {
    EXPECT_EQ(e.getPref(), handler.getPref());
    EXPECT_EQ(e.getErrorCode(), error_code::OPTION_ERROR);
    EXPECT_TRUE(option.emptyLocal());
    // The reason sits in the cause; the outer exception carries the preference and the error code.
    return e.getCause()->what();
  }
  return "accepted";
}

// Numbers are decimal, so "+010" is ten and not eight. Units are multiplied out: "4097m" is 4097 *
// 1048576 = 4296015872, which no longer fits 32 bits. A proxy gets the scheme http whatever was
// given, and the port is dropped if it is 80, while https without a port turns into 443. A single
// dash becomes /dev/stdin for a Metalink file but stays a dash for the log.
TEST(OptionHandler, StoresTheNormalForm)
{
  const Case cases[] = {
      {PREF_QUIET, "", "true"},
      {PREF_QUIET, "false", "false"},
      {PREF_SPLIT, " +010 ", "10"},
      {PREF_DISK_CACHE, "4097m", "4296015872"},
      {PREF_SEED_RATIO, "1.50", "1.50"},
      {PREF_LISTEN_PORT, "1024,6881-65535", "1024,6881-65535"},
      {PREF_SELECT_FILE, "2-1", "unset"},
      {PREF_FOLLOW_TORRENT, "mem", "mem"},
      {PREF_CHECKSUM, "MD5=" + std::string(32, 'A'), "MD5=" + std::string(32, 'A')},
      {PREF_ALL_PROXY, "proxy:80", "http://proxy/"},
      {PREF_ALL_PROXY, "https://u:p@proxy", "http://u:p@proxy:443/"},
      {PREF_ALL_PROXY, "", ""},
      {PREF_DIR, "${HOME}/x", std::getenv("HOME") + "/x"s},
      {PREF_METALINK_FILE, "-", "/dev/stdin"},
      {PREF_LOG, "-", "-"},
      {PREF_BT_PRIORITIZE_PIECE, "head=1M,tail", "head=1M,tail"},
      {PREF_OPTIMIZE_CONCURRENT_DOWNLOADS, "", "true"},
      {PREF_HEADER, "A: 1\n\nB: 2\n", "A: 1\nB: 2\n"},
      {PREF_INDEX_OUT, "1=a\n2=b", "1=a\n2=b\n"},
      {PREF_RPC_USER, "alice", "alice"},
      {PREF_ENABLE_ASYNC_DNS6, "true", "unset"},
  };
  for (const auto& c : cases) {
    Option option;
    handlerOf(c.pref).parse(option, c.value);
    // Some values are accepted without being stored, such as the backward range "2-1"; "unset"
    // stands for that.
    EXPECT_EQ(option.defined(c.pref) ? option.get(c.pref) : "unset", c.expected) << c.pref->name;
  }
}

// One value may fill several preferences. An entry point is split into host and port, with 80 if
// no port is given, and an IPv6 address loses its brackets. The pair "5 : 2.5" switches the option
// on and leaves its two numbers elsewhere.
TEST(OptionHandler, FillsCompanionOptions)
{
  const auto option = test::makeOption({{"dht-entry-point", "node"},
                                        {"dht-entry-point6", "[::1]:6881"},
                                        {"optimize-concurrent-downloads", "5 : 2.5"}});

  EXPECT_EQ(option->get(PREF_DHT_ENTRY_POINT_HOST), "node");
  EXPECT_EQ(option->get(PREF_DHT_ENTRY_POINT_PORT), "80");
  EXPECT_EQ(option->get(PREF_DHT_ENTRY_POINT_HOST6), "::1");
  EXPECT_EQ(option->get(PREF_DHT_ENTRY_POINT_PORT6), "6881");
  EXPECT_TRUE(option->getAsBool(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS));
  EXPECT_EQ(option->get(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFA), "5");
  EXPECT_EQ(option->get(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFB), "2.5");
}

// Ranges are tried right at their edges: 1023 and 65536 are one off, and 512K is 524288, below the
// minimum of 1048576. A list is refused for one bad part. "nan" needs care because it compares
// false with every number, so a mere test for less than zero would let it through. The texts are
// compared in full, which also shows that a refused proxy does not repeat its password and that
// ${HOME} is quoted as it was typed.
TEST(OptionHandler, SaysWhyItRefusesAValueAndStoresNothing)
{
  const Case cases[] = {
      {PREF_QUIET, "TRUE", "quiet must be either 'true' or 'false'."},
      {PREF_SHOW_CONSOLE_READOUT, "", "show-console-readout must be either 'true' or 'false'."},
      {PREF_SPLIT, "7x", "Bad number 7x"},
      {PREF_SPLIT, "0", "split must be greater than or equal to 1."},
      {PREF_MIN_SPLIT_SIZE, "512K", "min-split-size must be between 1048576 and 1073741824."},
      {PREF_DISK_CACHE, "1G", "Bad or negative value detected: 1G"},
      {PREF_SEED_RATIO, "-0.5", "seed-ratio must be greater than or equal to 0.0."},
      {PREF_SEED_RATIO, "nan", "seed-ratio must be greater than or equal to 0.0."},
      {PREF_LISTEN_PORT, "1023", "listen-port must be between 1024 and 65535."},
      {PREF_LISTEN_PORT, "2000,3000-65536", "listen-port must be between 1024 and 65535."},
      {PREF_RPC_SECRET, "", "Empty string is not allowed"},
      {PREF_FTP_TYPE, "BINARY", "ftp-type must be one of the following:'binary' 'ascii' "},
      {PREF_CHECKSUM, "md5=" + std::string(31, 'a'), "Unrecognized checksum"},
      {PREF_SSH_HOST_KEY_MD, "MD5=00", "Checksum type MD5 is not acceptable"},
      {PREF_DHT_ENTRY_POINT, "node:port", "Unrecognized format"},
      {PREF_HTTP_PROXY, "u:secret@", "unrecognized proxy format"},
      {PREF_TORRENT_FILE, "-", "Could not get file status: No such file or directory"},
      {PREF_TORRENT_FILE, "${HOME}", "Is '${HOME}' a file?"},
      {PREF_INDEX_OUT, "x=a", "Bad path index"},
      {PREF_BT_PRIORITIZE_PIECE, "middle", "Unrecognized token middle"},
      {PREF_OPTIMIZE_CONCURRENT_DOWNLOADS, "5:x", "Bad number 'x'"},
      {PREF_OPTIMIZE_CONCURRENT_DOWNLOADS, "5:",
       "optimize-concurrent-downloads must be either 'true', 'false' or a pair numeric "
       "coefficients A and B under the form 'A:B'."},
      {PREF_OUT, "a\non-download-stop=b", "out must not contain a line break or a NUL byte."},
      {PREF_HEADER, "A: 1\rB: 2", "header must not contain a line break or a NUL byte."},
      {PREF_RPC_USER, "a\0b"s, "rpc-user must not contain a line break or a NUL byte."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusalOf(handlerOf(c.pref), c.value), c.expected) << c.value;
  }
}

TEST(OptionHandler, TrustsADefaultWithALineBreak)
{
  const LocalFilePathOptionHandler dir({.pref = PREF_DIR, .defaultValue = "/odd\nfolder"}, {});
  Option option;
  // The default skips the check for line breaks that refuses such text in given values, because a
  // folder's name may contain one.
  dir.parseDefaultValue(option);
  EXPECT_EQ(option.get(PREF_DIR), "/odd\nfolder");
}

TEST(OptionHandler, ADeprecatedOptionHandsItsValueToItsReplacement)
{
  // The wrapped handler takes booleans while split takes numbers, so a stored "3" must have come
  // through the replacement. That one is passed by address and has to outlive this object.
  const DeprecatedOptionHandler old(
      std::make_unique<BooleanOptionHandler>(OptionHandler::Traits{.pref = PREF_MAX_DOWNLOADS}),
      {.replacement = &handlerOf(PREF_SPLIT)});
  Option option;
  old.parse(option, "3");

  EXPECT_EQ(option.get(PREF_SPLIT), "3");
  EXPECT_FALSE(option.defined(PREF_MAX_DOWNLOADS));
  EXPECT_EQ(old.toTagString(), "#deprecated");
}

TEST(OptionTable, EveryDefaultPassesItsOwnHandler)
{
  for (const auto& handler : OptionHandlerFactory::createOptionHandlers()) {
    Option option;
    // A default that its handler refuses throws here. An empty default has to leave the preference
    // undefined.
    handler->parseDefaultValue(option);
    EXPECT_EQ(option.defined(handler->getPref()), !handler->getDefaultValue().empty())
        << handler->getName();
  }
}

TEST(OptionTable, NoNameOrLetterIsUsedTwice)
{
  const auto handlers = OptionHandlerFactory::createOptionHandlers();
  std::set<PrefPtr> prefs;
  std::set<char> letters;
  for (const auto& handler : handlers) {
    EXPECT_TRUE(prefs.insert(handler->getPref()).second) << handler->getName();
    // Zero means that the option has no letter. It is tested first so that it never enters the
    // set, where the second one would count as a duplicate.
    EXPECT_TRUE(handler->getShortName() == 0 || letters.insert(handler->getShortName()).second)
        << handler->getName();
  }
  // The number has to be changed along with the table whenever an option is added or removed.
  EXPECT_EQ(handlers.size(), 207U);
}

TEST(OptionTable, EveryHelpTextNamesItsOptionAndFitsATerminal)
{
  for (const OptionHandler* handler : OptionParser::getInstance()->findAll()) {
    const auto lines = util::split(handler->getDescription(), '\n');
    // After an optional letter comes the full name. The character class at the end keeps a longer
    // name that merely begins the same from matching.
    EXPECT_THAT(lines.at(0), testing::ContainsRegex("^ (-., )?--"s + handler->getName() + "[=[ ]"));
    EXPECT_THAT(lines, testing::Each(testing::SizeIs(testing::Lt(80))));
    // Further lines are indented by exactly 30 spaces; the character after them must not be
    // another one.
    EXPECT_THAT(std::vector(lines.begin() + 1, lines.end()),
                testing::Each(testing::ContainsRegex("^ {30}[^ ]")));
  }
}

} // namespace
} // namespace korvo
