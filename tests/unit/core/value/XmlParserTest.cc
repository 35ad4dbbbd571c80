/*
 * Feeds documents to the XML parser, whole or in pieces, and compares what it reports with a
 * compact transcript. The fixture's parser refers to its recorder, so text goes in through parse()
 * and comes back as calls that append to events. An element is written as an opening bracket with
 * name and attributes, then its children, then a bar, its own text and a closing bracket. A failed
 * parse gives "error", though the events gathered until then stay readable in the recorder.
 */
#include "core/value/XmlParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/TempDir.h"

namespace korvo {
namespace {

/// Writes the events down. Wants the text of all elements but "skip", and throws at "throw".
class Recorder final : public ParserStateMachine {
public:
  // The answer follows the latest element begun and is not restored at an end tag. A space after
  // the end of "skip" is still expected in the text of "a", so the answer has to hold per element
  // from its start.
  [[nodiscard]] bool needsCharactersBuffering() const override { return wanted_; }
  [[nodiscard]] bool finished() const override { return true; }
  void reset() override { events.clear(); }

  void beginElement(std::string_view localname, std::string_view prefix, std::string_view nsUri,
                    std::span<const XmlAttr> attrs) override
  {
    // This comes before any change, so a refused element leaves no trace in the events.
    if (localname == "throw") {
      throw std::runtime_error("refused");
    }
    wanted_ = localname != "skip";
    events.append("(").append(localname);
    if (!nsUri.empty()) {
      events.append(" ").append(prefix).append("@").append(nsUri);
    }
    for (const XmlAttr& attr : attrs) {
      events.append(" ").append(attr.nsUri).append(attr.localname).append("=").append(attr.value);
    }
  }

  // An element's text is written after its children: with 1 and 3 around a child holding 2, the
  // child's 2 comes first and then 13.
  void endElement(std::string_view, std::string_view, std::string_view, std::string text) override
  {
    events += '|' + text + ')';
  }

  std::string events;

private:
  bool wanted_ = false;
};

class XmlParserTest : public testing::Test {
protected:
  std::string parse(std::string_view document, size_t chunkSize = SIZE_MAX / 2)
  {
    EXPECT_EQ(parser.reset(), 0);
    // An empty document skips the loop and leaves the verdict to parseFinal(). What parseUpdate()
    // returns is not looked at, so a failure in an early piece has to last until the end.
    for (size_t done = 0; done < document.size(); done += chunkSize) {
      parser.parseUpdate(document.substr(done, chunkSize));
    }
    return parser.parseFinal() < 0 ? "error" : recorder.events;
  }

  static std::string nested(size_t depth)
  {
    std::string opening;
    std::string closing;
    while (depth-- > 0) {
      opening += "<a>";
      closing += "</a>";
    }
    return opening + closing;
  }

  Recorder recorder;
  xml::XmlParser parser{recorder};
};

TEST_F(XmlParserTest, GivesTheSameEventsWholeAndByteByByte)
{
  const struct {
    std::string_view document, events;
  } cases[] = {
      {R"(<?xml version="1.0"?><a x="1" y="">hi</a>)", "(a x=1 y=|hi)"},
      {"<a>1<b>2</b>3<skip>4</skip> </a>", "(a(b|2)(skip|)|13 )"},
      {"<a>&lt;&amp;&#233;\xC3\xA9<![CDATA[<&>]]><!-- no -->\r\n</a>",
       "(a|<&\xC3\xA9\xC3\xA9<&>\n)"},
      {R"(<a u="?a&amp;b&#38;c&lt;" v="&amp;#38;&amp;amp;"/>)", "(a u=?a&b&c< v=&#38;&amp;|)"},
      {R"(<p:a xmlns:p="urn:p" xmlns="urn:d" p:x="1"><b/></p:a>)",
       "(a p@urn:p urn:px=1(b @urn:d|)|)"},
      {"<a><b></a>", "error"},
      {"<a>", "error"},
      {"<a/><a/>", "error"},
      {"", "error"},
      {"<a/>", "(a|)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.document), c.events) << c.document;
    EXPECT_EQ(parse(c.document, 1), c.events) << c.document << ", byte by byte";
  }
}

TEST_F(XmlParserTest, NeverExpandsDeclaredEntities)
{
  const test::TempDir dir;
  const std::string secret = dir.write("secret", "SECRET");
  const std::string dtd = dir.write("dtd", R"(<!ENTITY e "SECRET">)");
  for (const std::string& document : {
           std::string(R"(<!DOCTYPE a [<!ENTITY e "SECRET">]><a x="&e;">&e;</a>)"),
           R"(<!DOCTYPE a [<!ENTITY e SYSTEM ")" + secret + R"(">]><a>&e;</a>)",
           R"(<!DOCTYPE a SYSTEM ")" + dtd + R"("><a>&e;</a>)",
       }) {
    // The result is ignored, since both an error and a document without the entity's text will do.
    // The recorder is searched directly because "error" would hide what had been reported.
    parse(document);
    EXPECT_EQ(recorder.events.find("SECRET"), std::string::npos) << document;
  }
}

TEST_F(XmlParserTest, RefusesNestingBeyondTheLimit)
{
  EXPECT_NE(parse(nested(256)), "error");
  EXPECT_EQ(parse(nested(257)), "error");
  EXPECT_EQ(parse(nested(48000)), "error");
  // The 256 permitted start tags were reported at two characters each, 512 in all. Neither the
  // 257th element nor an end tag got through.
  EXPECT_EQ(recorder.events.size(), 256 * std::string_view("(a").size());
}

TEST_F(XmlParserTest, PassesOnWhatTheStateMachineThrowsAndStaysFailed)
{
  EXPECT_THROW(parser.parseUpdate("<a><throw/><b/>"), std::runtime_error);
  // Closing the root properly does not revive the parser, and "b", which followed the exception in
  // the same piece, is not reported.
  EXPECT_EQ(parser.parseFinal("</a>"), xml::XmlParser::ERR_XML_PARSE);
  EXPECT_EQ(recorder.events, "(a");
}

TEST_F(XmlParserTest, KeepsQuietAboutBadDocuments)
{
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse("<a></b>"), "error");
  parse("<?xml version='1.0' encoding='Shift_JIS'?><a>\x81\xFF\xFF\xFF</a>", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(XmlParserTest, ParsesAFileOfManyBlocks)
{
  const test::TempDir dir;
  const std::string text(10000, 'x');

  EXPECT_FALSE(xml::parseFile(dir / "missing", recorder));
  EXPECT_TRUE(xml::parseFile(dir.write("whole", "<a>" + text + "</a>"), recorder));
  EXPECT_EQ(recorder.events, "(a|" + text + ")");
  EXPECT_FALSE(xml::parseFile(dir.write("cut", "<a>" + text), recorder));
}

} // namespace
} // namespace korvo
