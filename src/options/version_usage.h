#pragma once

#include <string_view>

namespace korvo {

class OptionParser;
class OutputFile;

/// Prints to the process's standard output, whether the console is on or not.
void showVersion();

/// Prints the help for a tag ("#http"), for "#all", or for the options whose name contains
/// `keyword`. For the empty keyword, only how to get help.
void showUsage(std::string_view keyword, const OptionParser& parser, OutputFile& out);

/// Prints the options whose names are closest to a mistyped one, unless none is close.
void showCandidates(std::string_view unknownOption, const OptionParser& parser, OutputFile& out);

} // namespace korvo
