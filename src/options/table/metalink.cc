/*
 * Builds the rows that define the command-line options for Metalink downloads. Each row ties a
 * preference key to a value handler, a default, help tags, flags, a usage line and a translated
 * help text. The rows do not refer to one another in code: where one option bears on another, as
 * the unique protocol does on the preferred one, the link is made in the help text.
 */
#include "core/text/fmt.h"
#include "options/table/OptionRow.h"

namespace korvo::option_table {

// The fields are positional, so a new row must keep their order. The second is the short name, 0
// for none; 'M' is the one set here, and its usage line spells it out as -M. Usage lines are
// written by hand: a choice added to oneOf() has to be added there too, as mem appears in both for
// --follow-metalink.
std::vector<OptionRow> metalinkOptions()
{
  // clang-format off
  return {
      {PREF_FOLLOW_METALINK, 0, oneOf({KV_V_TRUE, V_MEM, KV_V_FALSE}), "true", METALINK,
       UNLESS_ACTIVE,
       "--follow-metalink=true|false|mem",
       _("Choose what happens to a downloaded Metalink file. \"true\" saves it and downloads "
         "the files that it describes. \"mem\" downloads those and keeps the Metalink file in "
         "memory only. \"false\" only saves it.")},
      {PREF_METALINK_BASE_URI, 0, text(), NO_DEFAULT_VALUE, METALINK, NEW | GLOBAL,
       "--metalink-base-uri=URI",
       _("Resolve the relative URIs of a local Metalink file against URI. If that is a "
         "directory, it must end in \"/\".")},
      {PREF_METALINK_ENABLE_UNIQUE_PROTOCOL, 0, boolean(), "true", METALINK, UNLESS_ACTIVE,
       "--metalink-enable-unique-protocol[=true|false]",
       _("Use only one protocol for a mirror that offers several. See also "
         "--metalink-preferred-protocol.")},
      {PREF_METALINK_FILE, 'M',
       path({.possibleValues = PATH_TO_FILE_STDIN, .acceptStdin = true, .mustExist = true}),
       NO_DEFAULT_VALUE, BASIC | METALINK, FIXED,
       "-M, --metalink-file=METALINK_FILE",
       _("Download the files of this Metalink file. \"-\" reads it from the standard input.")},
      {PREF_METALINK_LANGUAGE, 0, text(), NO_DEFAULT_VALUE, METALINK, UNLESS_ACTIVE,
       "--metalink-language=LANGUAGE",
       _("Download only the files for this language.")},
      {PREF_METALINK_LOCATION, 0, text(), NO_DEFAULT_VALUE, METALINK, UNLESS_ACTIVE,
       "--metalink-location=LOCATION[,...]",
       _("Prefer servers in these locations, separated by commas, such as \"jp,us\".")},
      {PREF_METALINK_OS, 0, text(), NO_DEFAULT_VALUE, METALINK, UNLESS_ACTIVE,
       "--metalink-os=OS",
       _("Download only the files for this operating system.")},
      {PREF_METALINK_PREFERRED_PROTOCOL, 0, oneOf({V_HTTP, V_HTTPS, V_FTP, V_NONE}), "none",
       METALINK, UNLESS_ACTIVE,
       "--metalink-preferred-protocol=PROTO",
       _("Prefer mirrors that use this protocol. \"none\" has no preference.")},
      {PREF_METALINK_VERSION, 0, text(), NO_DEFAULT_VALUE, METALINK, UNLESS_ACTIVE,
       "--metalink-version=VERSION",
       _("Download only the files of this version.")},
  };
  // clang-format on
}

} // namespace korvo::option_table
