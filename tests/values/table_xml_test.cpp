// XML text to tables, and back through the conversion toxml uses.
#include <gtest/gtest.h>

#include <string>

#include "values/table_text.h"
#include "values/varobject.h"

namespace os {
namespace {

std::string parsed(const std::string& xml) {
  value_ref table = xml_to_table(xml);
  return table ? literal_text(*table->object_ptr()) : "nil";
}

TEST(XmlToTable, ShapesOfDocuments) {
  struct Case {
    std::string xml;
    const char* table;
  };
  const Case cases[] = {
      // children, then the first text, then the attributes, each in document order
      {R"(<a x="1" y="one">hi<b>t</b><c/></a>)",
       R"({"a"={"b"={"self$data"="t"},"c"={},"self$data"="hi","x"=1,"y"="one"}})"},
      // text after a child element is not kept; equal names give two entries
      {R"(<l><i n="1"/>tail<i n="2"/></l>)", R"({"l"={"i"={"n"=1},"i"={"n"=2}}})"},
      {"<r><![CDATA[a < b]]></r>", R"({"r"={"self$data"="a < b"}})"},
      {R"(<r a="&lt;&amp;&#65;">&gt;</r>)", R"({"r"={"self$data"=">","a"="<&A"}})"},
      {"<r>  a \n </r>", "{\"r\"={\"self$data\"=\"  a \n \"}}"},  // white space is kept
      {"<r>  \n  </r>", R"({"r"={}})"},  // but white space alone is no text
      {"<r><!-- c -->text</r>", R"({"r"={}})"},                 // a comment first: no text entry
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><first/><second/>", R"({"first"={}})"},
      {"<a><b><c><d z=\"4\"/></c></b></a>", R"({"a"={"b"={"c"={"d"={"z"=4}}}}})"},
      {"", "nil"},
      {"<a><b></a>", "nil"},
      {"<!-- only a comment -->", "nil"},
      {"text", "nil"},
      {std::string(150, '<'), "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.xml), c.table) << c.xml;
}

TEST(XmlToTable, TextsAreDetectedNamesAreRaw) {
  value_ref table = xml_to_table(R"(<r n="5" d="1.5" s="05x">12</r>)");
  ASSERT_TRUE(table);
  varobject& r = *table->object_ptr()->LookupNamed("r")->object_ptr();
  EXPECT_TRUE(r.LookupNamed("n")->is_i8());
  EXPECT_TRUE(r.LookupNamed("d")->is_double());
  EXPECT_TRUE(r.LookupNamed("s")->is_string());
  EXPECT_TRUE(r.LookupNamed("self$data")->is_i8());
  value_ref key = r.PairAt(0).first;
  EXPECT_TRUE(key->is_string());
}

// A document nested deeper than the parser allows is refused, not walked.
TEST(XmlToTable, DeepDocumentsAreRefused) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  EXPECT_FALSE(xml_to_table(deep));
}

TEST(XmlToTable, RoundTripsThroughToXml) {
  const std::string xml =
      R"(<cfg v="3"><item n="a"/><item n="b"/><note k="x">&lt;raw&gt;</note></cfg>)";
  value_ref table = xml_to_table(xml);
  ASSERT_TRUE(table);
  varobject& top = *table->object_ptr();
  EXPECT_EQ(table_to_xml(top, "", true), xml);
  varobject& cfg = *top.LookupNamed("cfg")->object_ptr();
  EXPECT_EQ(table_to_xml(cfg, "cfg", true), xml);
}

}  // namespace
}  // namespace os
