// The remembered block scans answer exactly as walking the text does, from every statement
// boundary of generated texts with nested, unclosed and misplaced blocks.
#include "engine/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace os {
namespace {

struct visit_record {
  const char* start;
  int32_t code;
  const char* after;
  const char* end;
  bool operator==(const visit_record&) const = default;
};

std::vector<visit_record> dividers(text_index* index, const char* begin, const char* end) {
  std::vector<visit_record> out;
  ForEachDivider(index, begin, end, [&](const char* s, int32_t code, const char* a, const char* e) {
    out.push_back({s, code, a, e});
    return true;
  });
  return out;
}

// Compares the index with the walk from every separator (where the statement loop hands a
// block-opening statement's end to the scans) to every later range end.
void expect_same_as_walk(const std::string& text) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  text_index index(begin, end);
  std::vector<const char*> separators;
  for (const char* p = begin; p < end; ++p)
    if (*p == ';' || *p == '\r' || *p == '\n') separators.push_back(p);
  separators.push_back(end);
  for (const char* from : separators) {
    for (const char* range_end : {end, from + (end - from) / 2}) {
      auto walked = FindBlockEnd(from, range_end);
      auto remembered = FindBlockEnd(&index, from, range_end);
      ASSERT_EQ(walked.has_value(), remembered.has_value())
          << "from offset " << (from - begin) << " in:\n"
          << text;
      if (!walked) continue;
      EXPECT_EQ(walked->end_keyword, remembered->end_keyword);
      EXPECT_EQ(walked->body, remembered->body);
      EXPECT_EQ(dividers(nullptr, walked->body.data(), walked->end_keyword),
                dividers(&index, walked->body.data(), walked->end_keyword))
          << "body at offset " << (walked->body.data() - begin) << " in:\n"
          << text;
    }
  }
}

TEST(TextIndex, AnswersAsTheWalkOnHandWrittenBlocks) {
  const char* const texts[] = {
      "if(a)\nthen\n  x = 1\nelseif(b)\nthen\n  if(c)\n  then\n  else\n  end\nelse\n  y = 2\nend\n",
      "switch(v)\ncase 1, 2:\n  for(i = 0, i < 2)\n  end\ncase ...:\n  z = 3\nend\n",
      "while(1)\n  foreach(k, v in t)\n    if(k) ; then ; break ; end\n  end\nend",
      "if(x == \"; end \")\nthen\n  a = 1\nend\nend\n",  // a ';' in a string cuts block scans
      "func f(a)\n  if(a)\n  then\n    return 1\n  end\n  return 2\nend\nr = f(1)\n",
      "if(1)\nthen\n  for(i = 0, i < 3)\n",  // never closed
      "end\nend\nif(1)\nthen\nend.x = 1\nEND\n",
      "\r\n  IF(1)\r\n  THEN\r\n  ELSE\r\n  END\r\n",
  };
  for (const char* text : texts) expect_same_as_walk(text);
}

TEST(TextIndex, AnswersAsTheWalkOnGeneratedBlocks) {
  const char* const pieces[] = {"if(a)",     "then",
                                "elseif(b)", "else",
                                "end",       "for(i = 0, i < 2)",
                                "while(c)",  "switch(d)",
                                "case 1:",   "foreach(v in t)",
                                "x = 1",     "x = \"a;end\"",
                                "endx = 2",  "  end",
                                "func g()",  "class C()",
                                "// end"};
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
      text += "\n;\r\n"[random() % 4];
    }
    expect_same_as_walk(text);
  }
}

}  // namespace
}  // namespace os
