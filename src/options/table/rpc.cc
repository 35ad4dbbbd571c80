/*
 * Builds the rows that define the options of the remote-control server: whether it runs, where it
 * listens, its TLS files, its request limit and its credentials. Each row carries its own value
 * handler, so a value is described apart from the other options. Needs that span two rows, such as
 * --rpc-secure with --rpc-certificate, are told to the user in the help texts and are not
 * expressed in the rows.
 */
#include "core/text/fmt.h"
#include "options/table/OptionRow.h"

namespace korvo::option_table {

// Defaults are given as text in the form a user would type, so they have to fit the handler beside
// them: "6800" lies within number(1024, 65535), and "2M" uses a suffix that the help for the size
// allows. The three rows that hold credentials carry SECRET where their neighbours carry FIXED; a
// new credential belongs with them. The user and password rows are wrapped in deprecated() with
// stillWorks set, matching their help, which says that they are still applied. The token uses
// nonEmptyText(), while those two take plain text().
std::vector<OptionRow> rpcOptions()
{
  // clang-format off
  return {
      {PREF_ENABLE_RPC, 0, boolean(), "false", RPC, FIXED,
       "--enable-rpc[=true|false]",
       _("Start the remote-control server, which speaks JSON-RPC and XML-RPC. Protect it with "
         "--rpc-secret.")},
      {PREF_RPC_ALLOW_ORIGIN_ALL, 0, boolean(), "false", RPC, FIXED,
       "--rpc-allow-origin-all[=true|false]",
       _("Add \"Access-Control-Allow-Origin: *\" to the responses of the remote-control server, "
         "so that any web page can read them.")},
      {PREF_RPC_CERTIFICATE, 0, path({.mustExist = true}), NO_DEFAULT_VALUE, RPC, FIXED,
       "--rpc-certificate=FILE",
       _("Use the certificate in FILE, which is in PEM format, for --rpc-secure. See also "
         "--rpc-private-key.")},
      {PREF_RPC_LISTEN_ALL, 0, boolean(), "false", RPC, FIXED,
       "--rpc-listen-all[=true|false]",
       _("Accept remote control on all network interfaces, not only on the loopback interface.")},
      {PREF_RPC_LISTEN_PORT, 0, number(1024, 65535), "6800", RPC, FIXED,
       "--rpc-listen-port=PORT",
       _("Accept remote control on this TCP port.")},
      {PREF_RPC_MAX_REQUEST_SIZE, 0, unitNumber(0), "2M", RPC, FIXED,
       "--rpc-max-request-size=SIZE",
       _("Drop a remote-control connection that sends a request of more than SIZE bytes. SIZE "
         "may end in K or M.")},
      {PREF_RPC_PASSWD, 0, deprecated(text(), {.stillWorks = true}), NO_DEFAULT_VALUE, RPC, SECRET,
       "--rpc-passwd=PASSWD",
       _("Require this password along with --rpc-user. Deprecated, but still applied: use "
         "--rpc-secret instead.")},
      {PREF_RPC_PRIVATE_KEY, 0, path({.mustExist = true}), NO_DEFAULT_VALUE, RPC, FIXED,
       "--rpc-private-key=FILE",
       _("Use the private key in FILE for --rpc-certificate. It must be in PEM format and not "
         "encrypted.")},
      {PREF_RPC_SAVE_UPLOAD_METADATA, 0, boolean(), "true", RPC, NEW | GLOBAL,
       "--rpc-save-upload-metadata[=true|false]",
       _("Save uploaded torrent and Metalink data in --dir, named by its hexadecimal SHA-1 and "
         "\".torrent\" or \".meta4\". If false, --save-session leaves such downloads out.")},
      {PREF_RPC_SECRET, 0, nonEmptyText(), NO_DEFAULT_VALUE, RPC, SECRET,
       "--rpc-secret=TOKEN",
       _("Accept only remote-control requests that carry this secret token.")},
      {PREF_RPC_SECURE, 0, boolean(), "false", RPC, FIXED,
       "--rpc-secure[=true|false]",
       _("Serve remote control over TLS, to https and wss clients. Needs --rpc-certificate.")},
      {PREF_RPC_USER, 0,
       deprecated(text(), {.stillWorks = true,
           .additionalMessage = "Migrate to --rpc-secret option as soon as possible."}),
       NO_DEFAULT_VALUE, RPC, SECRET,
       "--rpc-user=USER",
       _("Require this user name, by Basic authentication, for remote control. Deprecated, but "
         "still applied: use --rpc-secret instead.")},
  };
  // clang-format on
}

} // namespace korvo::option_table
