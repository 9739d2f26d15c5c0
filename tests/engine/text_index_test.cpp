// The remembered block scans answer exactly as walking the text does, from every statement
// boundary of generated texts with nested, unclosed and misplaced blocks; remembered
// statement cuts answer as cutting does.
#include "engine/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace os {
namespace {

// The arguments of one divider callback. The defaulted == compares the four fields by pointer.
struct visit_record {
  const char* start;
  int32_t code;
  const char* after;
  const char* end;
  bool operator==(const visit_record&) const = default;
};

// Records every divider callback in order, returning true each time so the visit goes on. The walk
// side passes a null index.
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
  // Separators are ';', '\r' and '\n', plus the text's end.
  std::vector<const char*> separators;
  for (const char* p = begin; p < end; ++p)
    if (*p == ';' || *p == '\r' || *p == '\n') separators.push_back(p);
  separators.push_back(end);
  for (const char* from : separators) {
    // Each start is checked against the full range and against a range cut halfway. For example,
    // from offset 4 in a 10-character text, the halfway range ends at offset 7.
    for (const char* range_end : {end, from + (end - from) / 2}) {
      auto walked = FindBlockEnd(from, range_end);
      auto remembered = FindBlockEnd(&index, from, range_end);
      // Both scans must agree on whether a block end exists before their parts are compared.
      ASSERT_EQ(walked.has_value(), remembered.has_value())
          << "from offset " << (from - begin) << " in:\n"
          << text;
      if (!walked) continue;
      EXPECT_EQ(walked->end_keyword, remembered->end_keyword);
      EXPECT_EQ(walked->body, remembered->body);
      // Dividers are compared only inside the found body, up to its end keyword.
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
  // The texts cover else-if chains, switch cases, a ';' inside a string, an unclosed block, stray
  // ends, and uppercase keywords with CRLF.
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
  // A fixed seed makes every round, and so any failure, repeat.
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
      // The four characters make '\n' twice as likely as ';' or '\r'.
      text += "\n;\r\n"[random() % 4];
    }
    expect_same_as_walk(text);
  }
}

// end is checked as an offset from the text's start. trimmed is the text between first and last,
// and code is the keyword code.
struct cut_case {
  const char* text;
  size_t end;  // offset of the separator (the text's length when none)
  bool comment;
  const char* trimmed;
  int32_t code;
};

// "x = 1;y = 2" cuts at the ';' at offset 5. A ';' inside a string, or in a line that is entirely
// a comment, does not cut. After code, however, "x = 1 // note;y" cuts at offset 13 and is not a
// comment. An unclosed string runs to the text's end, at 12.
TEST(StatementCuts, CutWhereTheRunOfATextCuts) {
  const cut_case cases[] = {
      {"x = 1;y = 2", 5, false, "x = 1", kNoKeyword},
      {"  return n \n", 11, false, "return n", kReturn},
      {"s = \"a;b\"\nt", 9, false, "s = \"a;b\"", kNoKeyword},
      {"s = \"a\\\";b\";c", 11, false, "s = \"a\\\";b\"", kNoKeyword},  // escaped quote
      {"s = \"a\\\\\";b", 9, false, "s = \"a\\\\\"", kNoKeyword},       // escaped backslash
      {"// a; b; c\nx", 10, true, "// a; b; c", kNoKeyword},            // ';' inside a comment
      {"// a; b", 7, true, "// a; b", kNoKeyword},
      {"x = 1 // note;y", 13, false, "x = 1 // note", kNoKeyword},
      {"\"open;\nstill", 12, false, "\"open;\nstill", kNoKeyword},  // never closes
      {"\t if(a) \r\n", 8, false, "if(a)", kIf},
      {"endx = 2;", 8, false, "endx = 2", kNoKeyword},
      {"", 0, false, "", kNoKeyword},
      {"  ;", 2, false, "", kNoKeyword},
  };
  for (const cut_case& c : cases) {
    const std::string text = c.text;
    // The cut is made over the copy's exact bounds, with no terminator counted.
    const statement_cut cut = CutStatement(text.data(), text.data() + text.size());
    EXPECT_EQ(static_cast<size_t>(cut.end - text.data()), c.end) << c.text;
    EXPECT_EQ(cut.comment, c.comment) << c.text;
    EXPECT_EQ(std::string(cut.first, cut.last), c.trimmed) << c.text;
    EXPECT_EQ(cut.code, c.code) << c.text;
  }
}

// From every statement start the run of the text meets, the index gives the cut CutStatement
// gives, the first time and after; an index that keeps no cuts gives none.
TEST(TextIndex, RemembersTheCutsCuttingGives) {
  const char* const pieces[] = {"x = 1",         "s = \"a;b\"", "// c; d", "  if(a)", "return n",
                                "t = \"\\\";\"", "\"open",      "",        "  "};
  std::mt19937 random(20261214);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < count; ++i) {
      text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
      // One piece in five gets no separator, so neighbouring pieces run together.
      if (random() % 5) text += "\n;\r"[random() % 3];
    }
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // Passing true makes the index keep cuts. The forgetful index, built without it, must answer
    // every CutAt with null.
    text_index index(begin, end, true);
    text_index forgetful(begin, end);
    // The first pass makes the remembered cuts and the second reads them back; both must equal a
    // fresh cut.
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* start = begin; start < end;) {
        const statement_cut walked = CutStatement(start, end);
        const statement_cut* kept = index.CutAt(start);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->end, walked.end) << text;
        EXPECT_EQ(kept->comment, walked.comment) << text;
        EXPECT_EQ(kept->first, walked.first) << text;
        EXPECT_EQ(kept->last, walked.last) << text;
        EXPECT_EQ(kept->code, walked.code) << text;
        EXPECT_EQ(kept->after, walked.after) << text;
        EXPECT_EQ(forgetful.CutAt(start), nullptr);
        // The next statement starts one past the separator. A cut that reaches the text's end ends
        // the loop.
        start = walked.end + 1;
      }
    }
  }
}

}  // namespace
}  // namespace os
