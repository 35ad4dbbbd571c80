/*
 * Prints the version, the help and the suggestions for a mistyped option. The version goes
 * straight to stdout, while the other two write to the OutputFile they are given and read the
 * options from the parser. Help is chosen by the keyword: a leading '#' selects by tag, other text
 * by part of the name. Suggestions rank the option names by a weighted edit distance and keep
 * those that tie for the lowest cost.
 */
#include "options/version_usage.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "config.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/OutputFile.h"
#include "core/text/fmt.h"
#include "options/FeatureConfig.h"
#include "options/OptionParser.h"

namespace korvo {

namespace {

void printLine(OutputFile& out, const std::string& text)
{
  out.write(text + '\n');
}

void printOptions(OutputFile& out, const OptionParser::Handlers& handlers)
{
  printLine(out, _("Options:"));
  for (const OptionHandler* handler : handlers) {
    write(out, *handler);
    out.write("\n");
  }
}

// The tag keeps its leading '#', since showUsage passes the keyword whole. The tag for all options
// is tested first because it takes findAll() instead of a lookup by tag id.
void printByTag(OutputFile& out, const std::string& tag, const OptionParser& parser)
{
  if (tag == STR_TAG_ALL) {
    printLine(out, _("Printing all options."));
    printOptions(out, parser.findAll());
    return;
  }
  printLine(out, fmt(_("Printing options tagged with '%s'."), tag.c_str()));
  printLine(out, _("See 'korvoc -h#help' to know all available tags."));
  printOptions(out, parser.findByTag(idHelpTag(tag)));
}

void printByName(OutputFile& out, const std::string& keyword, const OptionParser& parser)
{
  const auto handlers = parser.findByNameSubstring(keyword);
  if (handlers.empty()) {
    printLine(out, fmt(_("No option matching with '%s'."), keyword.c_str()));
    // With no match, the help option's own entry is shown instead. PREF_HELP must be registered,
    // as the result is dereferenced.
    write(out, *parser.find(PREF_HELP));
    return;
  }
  printLine(out, fmt(_("Printing options whose name includes '%s'."), keyword.c_str()));
  printOptions(out, handlers);
}

void printOperands(OutputFile& out)
{
  out.write("URI, MAGNET, TORRENT_FILE, METALINK_FILE:\n");
  // The translated text is an argument and not the format, so a percent sign in a translation
  // prints as it stands.
  out.printf("%s\n",
             _(" You can specify multiple HTTP(S)/FTP URIs. Unless you specify -Z option, all\n"
               " URIs must point to the same file or downloading will fail."));
  out.printf("%s\n\n",
             _(" You can also specify arbitrary number of BitTorrent Magnet URIs, torrent/\n"
               " metalink files stored in a local drive. Please note that they are always\n"
               " treated as a separate download."));
  out.printf("%s\n\n",
             _(" You can specify both torrent file with -T option and URIs. By doing this,\n"
               " download a file from both torrent swarm and HTTP/FTP server at the same time,\n"
               " while the data from HTTP/FTP are uploaded to the torrent swarm. For single file\n"
               " torrents, URI can be a complete URI pointing to the resource or if URI ends\n"
               " with '/', 'name' in torrent file is added. For multi-file torrents, 'name' and\n"
               " 'path' in torrent are added to form a URI for each file."));
  out.printf("%s\n\n",
             _(" Make sure that URI is quoted with single(') or double(\") quotation if it\n"
               " contains \"&\" or any characters that have special meaning in shell."));
  out.write(_("About the number of connections\n"
              " By default korvo opens 1 connection per host, whatever value -s has, and keeps\n"
              " every segment at least 20MiB long. For more connections, use for example\n"
              " --max-connection-per-server=4 --min-split-size=1M.\n\n"));
}

// What each slip costs. Swapping two neighbours is free.
constexpr size_t COST_MISSING = 1;
// Cheaper than one missing plus one extra character (1 + 3), so a wrong letter counts as a single
// slip.
constexpr size_t COST_CHANGED = 2;
// Dearer than a missing character, which favours shortened input: "prt" is 1 away from "port", but
// "porrt" is 3 away.
constexpr size_t COST_EXTRA = 3;
// Inclusive: a name that costs exactly 12 can still be suggested.
constexpr size_t MAX_SUGGESTION_COST = 12;

/// A weighted Damerau-Levenshtein distance.
size_t editDistance(std::string_view typed, std::string_view name)
{
  std::vector<size_t> row(name.size() + 1);
  // Row 0 is the cost of reaching each prefix of the name from no input. Counting up by one is
  // right only while COST_MISSING is 1.
  std::iota(row.begin(), row.end(), 0);
  std::vector<size_t> above = row;
  std::vector<size_t> twoAbove = row;
  for (size_t i = 1; i <= typed.size(); ++i) {
    // Rotates the three rows and reuses the oldest buffer for the new one. The order matters: the
    // previous row must move to twoAbove before the current one replaces it.
    twoAbove.swap(above);
    above.swap(row);
    row[0] = i * COST_EXTRA;
    for (size_t j = 1; j <= name.size(); ++j) {
      const bool same = typed[i - 1] == name[j - 1];
      row[j] = std::min({above[j - 1] + (same ? 0 : COST_CHANGED), row[j - 1] + COST_MISSING,
                         above[j] + COST_EXTRA});
      // A swapped pair takes the cost from before both characters, so "ulr" against "url" costs 0.
      // The bounds on i and j keep the indexes valid.
      if (i > 1 && j > 1 && typed[i - 1] == name[j - 2] && typed[i - 2] == name[j - 1]) {
        row[j] = std::min(row[j], twoAbove[j - 2]);
      }
    }
  }
  return row.back();
}

} // namespace

void showVersion()
{
  std::printf("korvo%s%s\n\n", _(" version "), KORVO_VERSION);
  std::printf("%s\n", _("This program comes without any warranty, under the terms that accompany "
                        "it.\n"));
  std::printf("%s\n", _("** Configuration **"));
  // The braced list needs a single element type, so a new entry must also pair a label with a
  // std::string.
  for (const auto& [label, text] : {
           std::pair{_("Enabled Features"), featureSummary()},
           std::pair{_("Hash Algorithms"), MessageDigest::getSupportedHashTypeString()},
           std::pair{_("Libraries"), usedLibs()},
           std::pair{_("Compiler"), usedCompilerAndPlatform()},
           std::pair{_("System"), getOperatingSystemInfo()},
       }) {
    std::printf("%s: %s\n", label, text.c_str());
  }
  std::printf("\n%s\n", fmt(_("Report bugs to %s"), KORVO_BUG_REPORT_URL).c_str());
  std::printf("%s %s\n", _("Visit"), KORVO_HOMEPAGE_URL);
  std::fflush(stdout);
}

void showUsage(std::string_view keyword, const OptionParser& parser, OutputFile& out)
{
  printLine(out, _("Usage: korvoc [OPTIONS] [URI | MAGNET | TORRENT_FILE | METALINK_FILE]..."));
  // An empty keyword stops here, so the closing line about the man page is not printed.
  if (keyword.empty()) {
    printLine(out, _("See 'korvoc -h'."));
    return;
  }
  if (keyword.starts_with('#')) {
    printByTag(out, std::string(keyword), parser);
  } else {
    printByName(out, std::string(keyword), parser);
  }
  if (keyword == strHelpTag(TAG_BASIC)) {
    printOperands(out);
  }
  printLine(out, _("Refer to man page for more information."));
}

void showCandidates(std::string_view unknownOption, const OptionParser& parser, OutputFile& out)
{
  // The position equals the number of leading dashes, 2 for "--dir". Input that is empty or all
  // dashes has nothing to compare.
  const size_t dashes = unknownOption.find_first_not_of('-');
  if (dashes == std::string_view::npos) {
    return;
  }
  const std::string_view typed = unknownOption.substr(dashes);

  size_t best = MAX_SUGGESTION_COST;
  std::vector<const char*> candidates;
  for (const OptionHandler* handler : parser.findAll()) {
    const std::string_view name = handler->getName();
    // An unfinished name counts as a perfect match. By distance alone, "max" would be 22 away from
    // "max-connection-per-server" and fall outside the limit.
    const size_t cost = name.starts_with(typed) ? 0 : editDistance(typed, name);
    // A cheaper name discards the earlier ones, then joins the list through the test below. Costs
    // of 12, 5, 7 and 5 leave the second and fourth names.
    if (cost < best) {
      best = cost;
      candidates.clear();
    }
    if (cost == best) {
      candidates.push_back(handler->getName());
    }
  }
  if (!candidates.empty()) {
    out.printf("\n%s\n", _("Did you mean:"));
  }
  for (const char* name : candidates) {
    out.printf("\t--%s\n", name);
  }
}

} // namespace korvo
