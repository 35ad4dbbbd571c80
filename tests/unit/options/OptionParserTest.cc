/*
 * Follows options from their text to the stored value. The first tests give the parser lines of a
 * configuration file or program arguments; the later ones call option_processing, which puts
 * defaults, file, environment, arguments and the host's pairs on top of each other. Arguments are
 * scanned as a whole before any of them is stored, and the scan writes to them to hide secrets, so
 * the tests need words they can modify and look at again.
 */
#include "options/OptionParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "options/Option.h"
#include "options/OptionExceptions.h"
#include "options/option_processing.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

using testing::ElementsAre;

/// Program arguments that can be written to, after the program's name.
class Arguments {
public:
  Arguments(std::initializer_list<std::string> arguments) : words(arguments)
  {
    // The pointers lead into name_ and words, both complete by the time the body runs. Changing
    // words later, or copying the object, would leave argv pointing to the wrong text.
    argv.push_back(name_.data());
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
  }

  std::vector<std::string> words;
  std::vector<char*> argv;

private:
  std::string name_ = "korvoc";
};

class OptionParserTest : public testing::Test {
protected:
  // The arguments come by reference because the scan may overwrite them. Values are stored only in
  // the second step, so an error in the scan leaves option as it was, and results of several calls
  // add up.
  std::vector<std::string> apply(Arguments& arguments)
  {
    const auto commandLine = parser->parseArg(arguments.argv);
    OptionParser::parse(option, commandLine);
    return commandLine.nonOptions;
  }

  std::shared_ptr<const OptionParser> parser = OptionParser::getInstance();
  Option option;
};

// Space around names and values goes, but quotes stay. Lines that start with # after any space,
// lines without a name and blank lines are skipped. A name alone counts as an empty value, which
// means true for quiet. The lines for dns-timeout and max-downloads are passed over without an
// error.
TEST_F(OptionParserTest, ReadsOptionLines)
{
  parser->parse(option, "\n  dir \t= /a b \r\n#split=2\n #timeout=2\n=x\n   \nquiet\n"
                        "dns-timeout=2\nmax-downloads=2\nuser-agent=\"a=b\"");

  EXPECT_EQ(option.get(PREF_DIR), "/a b");
  EXPECT_EQ(option.get(PREF_USER_AGENT), "\"a=b\"");
  EXPECT_TRUE(option.getAsBool(PREF_QUIET));
  for (const PrefPtr pref : {PREF_SPLIT, PREF_TIMEOUT, PREF_DNS_TIMEOUT, PREF_MAX_DOWNLOADS}) {
    EXPECT_FALSE(option.defined(pref)) << pref->name;
  }
}

TEST_F(OptionParserTest, StopsAtTheFirstBadLine)
{
  // Lines take effect one by one and are not rolled back: split stays although timeout is refused,
  // and out is never reached.
  EXPECT_THROW(parser->parse(option, "split=2\ntimeout=0\nout=x"), OptionHandlerException);
  EXPECT_TRUE(option.defined(PREF_SPLIT));
  EXPECT_FALSE(option.defined(PREF_OUT));
}

// The later --split wins over -s2. An optional value must be attached, as in -cfalse, so --quiet
// does not swallow "second". A name may be shortened while it is unambiguous, -O adds up over its
// uses, and after the double dash even --dir is an ordinary word.
TEST_F(OptionParserTest, ScansArgumentsByTheGnuRules)
{
  Arguments arguments{"first",    "-s2",        "--split", "3",  "--quiet", "second", "-cfalse",
                      "--user-a", " trimmed\n", "-O1=a",   "-O", "2=b",     "--",     "--dir"};

  EXPECT_THAT(apply(arguments), ElementsAre("first", "second", "--dir"));
  EXPECT_EQ(option.get(PREF_SPLIT), "3");
  EXPECT_EQ(option.get(PREF_QUIET), "true");
  EXPECT_EQ(option.get(PREF_CONTINUE), "false");
  EXPECT_EQ(option.get(PREF_USER_AGENT), "trimmed");
  EXPECT_EQ(option.get(PREF_INDEX_OUT), "1=a\n2=b\n");
}

TEST_F(OptionParserTest, WipesSecretsFromTheArguments)
{
  Arguments arguments{"--http-passwd=abc", "--rpc-passwd", "de", "--ftp-proxy=u:p@h",
                      "--all-proxy=h:1"};
  apply(arguments);

  // Each character becomes one asterisk, so "u:p@h" turns into five and the word keeps its length.
  // A proxy without a password stays readable.
  EXPECT_THAT(arguments.words, ElementsAre("--http-passwd=***", "--rpc-passwd", "**",
                                           "--ftp-proxy=*****", "--all-proxy=h:1"));
  // The store must hold copies made before the wiping.
  EXPECT_EQ(option.get(PREF_HTTP_PASSWD), "abc");
  EXPECT_EQ(option.get(PREF_FTP_PROXY), "http://u:p@h/");
}

TEST_F(OptionParserTest, AnArgumentCannotSmuggleInAnotherOption)
{
  // The header handler itself accepts several lines, as a configuration may hold them. From a
  // single argument they are refused.
  for (const char* word : {"--out=x\non-download-stop=/bin/sh", "--header=A: 1\nB: 2"}) {
    Arguments arguments{word};
    EXPECT_THROW(apply(arguments), OptionHandlerException) << word;
    EXPECT_TRUE(option.emptyLocal());
  }
}

TEST_F(OptionParserTest, TellsUnknownOptionsFromMisusedOnesAndRecovers)
{
  // Complaints printed during the scan are caught and dropped, up to the matching call below.
  testing::internal::CaptureStderr();
  for (const char* word : {"--nonsense", "--max-con", "--version=1", "--dns-timeout=1"}) {
    Arguments arguments{word};
    EXPECT_THAT([&] { apply(arguments); }, testing::ThrowsMessage<UnknownOptionException>(
                                               "Unknown option '" + std::string(word) + "'"));
  }
  for (const char* word : {"--dir", "--user-a", "-Y", "-Yq"}) {
    Arguments arguments{word};
    EXPECT_THROW(apply(arguments), DlAbortEx) << word;
  }
  testing::internal::GetCapturedStderr();

  // The parser is shared, so a failed scan must not leave anything behind that upsets the next
  // one.
  Arguments arguments{"uri"};
  EXPECT_THAT(apply(arguments), ElementsAre("uri"));
  EXPECT_TRUE(option.emptyLocal());
}

class OptionProcessing : public testing::Test {
protected:
  // The environment belongs to the whole process. Cleaning up here also works when a test stops at
  // a failed assertion.
  ~OptionProcessing() override
  {
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"}) {
      unsetenv(name);
    }
  }

  // Runs the way a host program would, without arguments and with pairs alone. The store is
  // emptied first, so several runs in a test do not affect each other, though uris is kept.
  error_code::Value runAsLibrary(const KeyVals& pairs)
  {
    option = {};
    return option_processing(option, false, uris, 0, nullptr, pairs);
  }

  std::string configuration(std::string_view text) const { return dir.write("korvo.conf", text); }

  test::TempDir dir;
  Option option;
  std::vector<std::string> uris;
};

// Each proxy is set in one layer more than the one before it, so its result names the last layer
// that set it: the file for http, the environment for https, the arguments for ftp and the pairs
// for all-proxy. Headers are the exception, since they add up in the same order.
TEST_F(OptionProcessing, EachLayerOverridesTheOnesBefore)
{
  const std::string path = configuration("timeout=7\nhttp-proxy=file\nhttps-proxy=file\n"
                                         "ftp-proxy=file\nall-proxy=file\nheader=file");
  for (const char* name : {"https_proxy", "ftp_proxy", "all_proxy"}) {
    setenv(name, "environment", 1);
  }
  Arguments arguments{"--conf-path=" + path, "--ftp-proxy=argument", "--all-proxy=argument",
                      "--header=argument", "uri"};

  ASSERT_EQ(option_processing(option, true, uris, static_cast<int>(arguments.argv.size()),
                              arguments.argv.data(), {{"all-proxy", "pair"}, {"header", "pair"}}),
            error_code::FINISHED);

  EXPECT_EQ(option.get(PREF_DNS_TIMEOUT), "30");
  EXPECT_EQ(option.get(PREF_TIMEOUT), "7");
  EXPECT_EQ(option.get(PREF_HTTP_PROXY), "http://file/");
  EXPECT_EQ(option.get(PREF_HTTPS_PROXY), "http://environment/");
  EXPECT_EQ(option.get(PREF_FTP_PROXY), "http://argument/");
  EXPECT_EQ(option.get(PREF_ALL_PROXY), "http://pair/");
  EXPECT_EQ(option.get(PREF_HEADER), "file\nargument\npair\n");
  // The value is found by get but is not local, so it must come from a parent scope.
  EXPECT_FALSE(option.definedLocal(PREF_HTTPS_PROXY));
  EXPECT_FALSE(option.getAsBool(PREF_QUIET));
  EXPECT_THAT(uris, ElementsAre("uri"));
}

TEST_F(OptionProcessing, ALibraryIsQuietUnlessItsHostSaysOtherwise)
{
  // The file asks for output, but only the host's own pair in the next run can switch quiet off.
  // Pairs for version and for an unknown option do not make the call fail.
  ASSERT_EQ(runAsLibrary({{"conf-path", configuration("quiet=false")}, {"version", ""}}), 0);
  EXPECT_TRUE(option.getAsBool(PREF_QUIET));
  ASSERT_EQ(runAsLibrary({{"quiet", "false"}, {"no-such-option", "1"}}), 0);
  EXPECT_FALSE(option.getAsBool(PREF_QUIET));
}

TEST_F(OptionProcessing, FailuresComeBackAsCodes)
{
  const std::string bad = configuration("split=0");
  EXPECT_EQ(runAsLibrary({{"split", "0"}}), error_code::OPTION_ERROR);
  EXPECT_EQ(runAsLibrary({{"conf-path", bad}}), error_code::OPTION_ERROR);
  // With no-conf the bad file is not read, so its error cannot come up.
  EXPECT_EQ(runAsLibrary({{"conf-path", bad}, {"no-conf", "true"}}), error_code::FINISHED);
  EXPECT_EQ(runAsLibrary({{"conf-path", dir.path()}}), error_code::UNKNOWN_ERROR);
  // A regular file that not even root can read from its start.
  EXPECT_EQ(runAsLibrary({{"conf-path", "/proc/self/mem"}}), error_code::UNKNOWN_ERROR);
}

// A variable that cannot be parsed leaves the file's value in force. An empty one is a valid value
// and replaces it with the empty text.
TEST_F(OptionProcessing, ABadProxyVariableIsSkippedAndAnEmptyOneClears)
{
  setenv("http_proxy", "proxy:port", 1);
  setenv("ftp_proxy", "", 1);
  ASSERT_EQ(runAsLibrary({{"conf-path", configuration("http-proxy=file\nftp-proxy=file")}}), 0);

  EXPECT_EQ(option.get(PREF_HTTP_PROXY), "http://file/");
  EXPECT_EQ(option.get(PREF_FTP_PROXY), "");
}

// Even a pair, the strongest layer, cannot keep deferred input on, so this is decided after all
// layers are in.
TEST_F(OptionProcessing, SavingTheSessionTurnsDeferredInputOff)
{
  ASSERT_EQ(runAsLibrary({{"conf-path", configuration("deferred-input=true")},
                          {"deferred-input", "true"},
                          {"save-session", "session"}}),
            0);
  EXPECT_FALSE(option.getAsBool(PREF_DEFERRED_INPUT));
}

} // namespace
} // namespace korvo
