/*
 * Checks both directions of XML-RPC: a request document read into a method name and parameters,
 * and an RpcResponse written out as XML. For reading, parse() pushes the text through an XmlParser
 * into the state machine, takes the result once the parser has finished and appends the parameters
 * as JSON, so one string comparison covers name, types and nesting. Writing is compared with the
 * complete expected document.
 */
#include <gtest/gtest.h>

#include "core/value/XmlParser.h"
#include "core/value/json.h"
#include "rpc/call/RpcResponse.h"
#include "rpc/call/XmlRpcRequestParserStateMachine.h"

namespace korvo::rpc {
namespace {

/// The method's name and its parameters as JSON. The document is fed byte by byte.
std::string parse(std::string_view document)
{
  XmlRpcRequestParserStateMachine machine;
  xml::XmlParser parser(machine);
  // Single bytes split tags, entities and numbers at every point, so text that arrives in pieces
  // must be joined before it is converted.
  for (const char& c : document) {
    parser.parseUpdate({&c, 1});
  }
  if (parser.parseFinal() < 0) {
    return "malformed";
  }
  const RpcRequest request = machine.getResult();
  return request.methodName + json::encode(request.params.get());
}

TEST(XmlRpc, ReadsEachTypeAndLeavesOutWhatItCannotRead)
{
  // 2147483648 is one above the 32-bit maximum and is left out. Untyped values and doubles become
  // strings, and of two types in one value the last wins. A struct accepts the name before or
  // after the value, lets the later duplicate of k win and drops the member whose name is empty.
  const struct {
    std::string value, expected;
  } cases[] = {
      {"<i4>-7</i4>", "-7"},
      {"<int> 7 </int>", "7"},
      {"<int>2147483648</int>", ""},
      {"plain &amp; simple", R"("plain & simple")"},
      {"", ""},
      {"<string/>", R"("")"},
      {"<double>0.5</double>", R"("0.5")"},
      {"<base64>aGVs\nbG8=</base64>", R"("hello")"},
      {"<boolean><int>1</int></boolean>", ""},
      {"<array><data><value>a</value><value/><value><array/></value></data></array>",
       R"(["a",[]])"},
      {"<struct><member><name>k</name><value>1</value></member>"
       "<member><value>2</value><name>k</name></member>"
       "<member><name/><value>3</value></member></struct>",
       R"({"k":"2"})"},
      {"<struct/><array><data><value>last</value></data></array>", R"(["last"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse("<methodCall><methodName>m</methodName><params><param><value>" + c.value +
                    "</value></param></params></methodCall>"),
              "m[" + c.expected + "]");
  }
  EXPECT_EQ(parse("<methodCall><methodName>m</methodName></methodCall>"), "m[]");
  // Under another root element the name is not read either, though the document still counts as
  // well formed.
  EXPECT_EQ(parse("<methodResponse><methodName>m</methodName></methodResponse>"), "[]");
}

TEST(XmlRpc, WritesResultsAndFaults)
{
  auto result = Dict::g();
  // -(2^40) needs more than 32 bits, so the writer must not narrow it. The null member below keeps
  // its name but gets no value element.
  result->put("<", Integer::g(-(int64_t{1} << 40)));
  result->put("null", Null::g());
  EXPECT_EQ(toXml({RpcResponse::SUCCESS, RpcResponse::AUTHORIZED, std::move(result), nullptr}),
            R"(<?xml version="1.0"?><methodResponse><params><param><value><struct>)"
            "<member><name>&lt;</name><value><int>-1099511627776</int></value></member>"
            "<member><name>null</name></member>"
            "</struct></value></param></params></methodResponse>");
  EXPECT_EQ(toXml({RpcResponse::METHOD_FAILED, RpcResponse::AUTHORIZED, String::g("x"), nullptr}),
            R"(<?xml version="1.0"?><methodResponse><fault><value><string>x</string></value>)"
            "</fault></methodResponse>");
}

} // namespace
} // namespace korvo::rpc
