/*
 * Builds the small factories that an option table puts in the kind column of its rows. A call such
 * as number(1, 120) makes no handler yet: it packs the handler's type and its checks into a
 * function object, and the handler is created when that object is later called with the option's
 * traits. One helper binds the constructor arguments, and another wraps a kind to settle whether
 * the option takes an argument. Wrappers hand the traits inwards and the finished handler comes
 * back out, so kinds can be nested. Nothing is shared between kinds, because each closure owns its
 * captures.
 */
#include "options/table/OptionRow.h"

#include <utility>

namespace korvo::option_table {

namespace {

// The handler type has to be named by the caller, while the argument types are deduced. Traits
// always come first in the handler's constructor, followed by the arguments in the order given
// here, so number(1, 600) ends in NumberOptionHandler(traits, 1, 600). A mismatch with the
// constructor shows up as a compile error in this template.
template <typename Handler, typename... Arguments>
Kind kindOf(Arguments... arguments)
{
  // The arguments are captured by value, since the closure outlives this call. They must be
  // copyable, as std::function accepts only copyable callables.
  return [... arguments = std::move(arguments)](OptionHandler::Traits traits) {
    // The captured arguments are passed as const lvalues and not moved, so the same kind can be
    // called again and give an equal handler. The traits belong to this one call and can be moved.
    return std::make_unique<Handler>(std::move(traits), arguments...);
  };
}

// Wraps a kind so that the argument type is decided here, whatever the caller put in the traits.
// If two such wrappers are nested, the inner one wins because it writes last.
Kind withArgType(OptionHandler::ARG_TYPE argType, Kind kind)
{
  return [argType, kind = std::move(kind)](OptionHandler::Traits traits) {
    // This has to come before the inner call, which moves the traits into the handler's
    // constructor.
    traits.argType = argType;
    return kind(std::move(traits));
  };
}

} // namespace

// With the default of ARG_OPTIONAL the switch may stand alone, as in --enable-dht. Passing
// ARG_REQUIRED makes the value compulsory, as the row of --show-console-readout does.
Kind boolean(OptionHandler::ARG_TYPE argType)
{
  return withArgType(argType, kindOf<BooleanOptionHandler>());
}

// The argument type is not set here, so the one in the caller's traits stays in force. The same
// goes for the other kinds that do not use withArgType. Leaving out max passes NO_BOUND to the
// handler.
Kind number(int64_t min, int64_t max)
{
  return kindOf<NumberOptionHandler>(min, max);
}

// Takes its bounds as plain numbers, even though the option's text may carry a unit: the row of
// --min-split-size passes 1_MiB and 1_GiB, and has \"20M\" as its default.
Kind unitNumber(int64_t min, int64_t max)
{
  return kindOf<UnitNumberOptionHandler>(min, max);
}

Kind floatNumber(double min, double max)
{
  return kindOf<FloatNumberOptionHandler>(min, max);
}

// Both bounds must be given, as there is no default for max. The row of --listen-port uses 1024
// and 65535 with the default \"6881-6999\", which has both its ends inside them.
Kind integerRange(int32_t min, int32_t max)
{
  return kindOf<IntegerRangeOptionHandler>(min, max);
}

// The possible values are a description handed to the handler, and need not be a list of words:
// \"URI,... or *\" is one. Rows can change the argument type too: --help uses ARG_OPTIONAL and
// --version uses ARG_NONE.
Kind text(std::string possibleValues, OptionHandler::ARG_TYPE argType)
{
  return withArgType(argType,
                     kindOf<DefaultOptionHandler>(std::move(possibleValues), /*allowEmpty=*/true));
}

// Differs from text() in two ways: it passes allowEmpty as false, and it leaves the argument type
// to the caller's traits.
Kind nonEmptyText()
{
  return kindOf<DefaultOptionHandler>(std::string(), /*allowEmpty=*/false);
}

Kind lines()
{
  return kindOf<CumulativeOptionHandler>();
}

Kind indexOut()
{
  return kindOf<IndexOutOptionHandler>();
}

// Words holds views, so moving it does not copy any characters. The text behind the views must
// outlive the kind and its copies, as string literals do.
Kind checksum(Words acceptableTypes)
{
  return kindOf<ChecksumOptionHandler>(std::move(acceptableTypes));
}

// As with checksum(), only views of the words are kept, so their text must stay alive for as long
// as the kind can be called.
Kind oneOf(Words validValues)
{
  return kindOf<ParameterOptionHandler>(std::move(validValues));
}

// These two preferences come on top of the row's own. For example, the row of PREF_DHT_ENTRY_POINT
// passes PREF_DHT_ENTRY_POINT_HOST and PREF_DHT_ENTRY_POINT_PORT.
Kind hostPort(PrefPtr hostPref, PrefPtr portPref)
{
  return kindOf<HostPortOptionHandler>(hostPref, portPref);
}

Kind proxy()
{
  return kindOf<HttpProxyOptionHandler>();
}

Kind path(std::string_view possibleValues)
{
  // The braces with a designated member select the overload that takes Rules, so this does not
  // call itself. The rules not named here keep their defaults.
  return path({.possibleValues = possibleValues});
}

// Use this overload when a path needs more than a description, as in path({.mustExist = true}) for
// --torrent-file or .acceptStdin for --input-file.
Kind path(LocalFilePathOptionHandler::Rules rules)
{
  return kindOf<LocalFilePathOptionHandler>(rules);
}

Kind prioritizePiece()
{
  return kindOf<PrioritizePieceOptionHandler>();
}

// The argument is optional because the option works as a switch as well as taking true, false or a
// pair A:B.
Kind optimizeConcurrentDownloads()
{
  return withArgType(OptionHandler::ARG_OPTIONAL,
                     kindOf<OptimizeConcurrentDownloadsOptionHandler>());
}

// Wraps any other kind. The inner handler is built first, from the same traits, and its ownership
// passes to the DeprecatedOptionHandler. For deprecated(boolean()), the traits therefore go
// through withArgType and the inner handler gets ARG_OPTIONAL.
Kind deprecated(Kind kind, DeprecatedOptionHandler::Fate fate)
{
  // The inner kind is kept and called afresh each time, so no two deprecated handlers share an
  // inner one.
  return [kind = std::move(kind), fate](OptionHandler::Traits traits) {
    return std::make_unique<DeprecatedOptionHandler>(kind(std::move(traits)), fate);
  };
}

} // namespace korvo::option_table
