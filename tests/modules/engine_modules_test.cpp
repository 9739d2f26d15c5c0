// js.json and js.script against files on disk: what load and runfile make of the bytes they
// find, and how savefile replaces a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/cscript.h"
#include "modules/builtin_modules.h"
#include "support/test_support.h"
#include "values/table_text.h"
#include "values/varobject.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using setlet_test::ScratchDir;

// A module made from the program's table, as an engine would make it.
module_ref make_module(const char* name) {
  // Only entries that have a name are compared, and the first exact match is created, so an entry
  // with the same name further on in the table is never reached.
  for (const module_entry& entry : builtin_modules())
    if (entry.name && std::string(entry.name) == name) return module_ref(entry.create());
  // When no entry has that name, an empty module_ref is returned.
  return module_ref();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// directory_iterator gives no fixed order. The tests compare against a single name, so order
// cannot matter there.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

class JsonModuleFiles : public ::testing::Test {
 protected:
  // Calls a method with the given arguments; the result holder starts as the engine makes it.
  value_ref call(const char* method, std::vector<value_ref> args) {
    value_ref result = new_value();
    json_->Invoke(json_->GetMethodId(method), args.data(), static_cast<int>(args.size()), result);
    return result;
  }

  module_ref json_ = make_module("json");
  ScratchDir dir_;
};

TEST_F(JsonModuleFiles, LoadTakesTheTextUpToTheFirstZeroByte) {
  // Expected texts come back sorted by key and end in a newline, so {"b":[1,2],"a":"x"} becomes
  // {"a":"x","b":[1,2]}. The 15-byte string is 7 bytes of object, the zero byte, then 7 more
  // bytes, so only the first object is read. The 8-byte string starts with the zero byte, which
  // leaves nothing to read. A top-level number is no table, so nothing is stored for it.
  const struct {
    std::string contents;
    const char* json;  // nullptr: nothing is stored
  } cases[] = {
      {R"({"b":[1,2],"a":"x"})", R"({"a":"x","b":[1,2]})"},
      {"\xEF\xBB\xBF[1]\r\n", "[1]"},
      {std::string("{\"a\":1}\0{\"b\":2}", 15), R"({"a":1})"},
      {std::string("\0{\"a\":1}", 8), nullptr},
      {"", nullptr},
      {"[1,2", nullptr},
      {"42", nullptr},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same doc.json, so nothing carries over from the case before.
    const std::string path = dir_.write("doc.json", c.contents);
    value_ref result = call("load", {raw_text_value(path.c_str())});
    if (!c.json) {
      EXPECT_TRUE(result->is_empty()) << c.contents;
      continue;
    }
    ASSERT_TRUE(result->is_object()) << c.contents;
    // table_to_json ends its text with a newline, which is why one is appended to the expected
    // text.
    EXPECT_EQ(table_to_json(*result->object_ptr()), std::string(c.json) + "\n");
  }
}

TEST_F(JsonModuleFiles, LoadOfAnUnreadablePathStoresNothing) {
  // A missing file and the scratch folder itself both fail to read.
  for (const std::string& path : {dir_.file("missing.json"), dir_.path().string()})
    EXPECT_TRUE(call("load", {raw_text_value(path.c_str())})->is_empty()) << path;
  // Only a result holder without any value receives an empty table.
  value_ref arg = raw_text_value(dir_.file("missing.json").c_str());
  // This holder is default-constructed, unlike the new_value() holder that call() passes.
  value_ref result;
  json_->Invoke(json_->GetMethodId("load"), &arg, 1, result);
  ASSERT_TRUE(result && result->is_object());
  EXPECT_EQ(result->object_ptr()->Size(), 0);
}

TEST_F(JsonModuleFiles, SaveFileReplacesTheWholeFileAndLeavesNothingBeside) {
  // The old contents are longer than the new JSON. A file that was only overwritten from its start
  // would keep a tail of the old text, and read_file would show it.
  const std::string path = dir_.write("out.json", "old contents that are longer than the new");
  value_ref table = call("parse", {raw_text_value(R"({"k":[1,"v"]})")});
  value_ref result = call("savefile", {table, raw_text_value(path.c_str())});
  // savefile answers 1 on success and 0 on failure, compared here as text.
  EXPECT_EQ(to_text(result), "1");
  EXPECT_EQ(read_file(path), "{\"k\":[1,\"v\"]}\n");
  // Only out.json is left in the folder, so no temporary file remains beside it.
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"out.json"});
}

TEST_F(JsonModuleFiles, SaveFileThatCannotWriteKeepsWhatWasThere) {
  fs::create_directory(dir_.path() / "folder");
  const std::string kept = dir_.write("folder/inside.txt", "kept");
  value_ref table = call("parse", {raw_text_value("[1]")});
  // One target is an existing folder. The other lies inside a folder that does not exist.
  const std::string targets[] = {(dir_.path() / "folder").string(), dir_.file("none/x.json")};
  for (const std::string& target : targets)
    EXPECT_EQ(to_text(call("savefile", {table, raw_text_value(target.c_str())})), "0") << target;
  EXPECT_EQ(read_file(kept), "kept");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "folder"));
  // savefile does not create a missing parent folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "none"));
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"folder"});
}

class RunFile : public ::testing::Test {
 protected:
  RunFile() { setlet::install_modules(engine_); }

  std::string global(const char* name) {
    int found = 0;
    value_ref v = engine_.FindVar(name, &found);
    // FindVar reports through found whether the name exists. The <missing> text tells an unset
    // global apart from any value it could hold.
    return found ? to_text(v) : "<missing>";
  }
  // A script line that runs the file at `path` (host paths need no escaping here).
  static std::string run_line(const std::string& path) {
    return "js.script.runfile(\"" + path + "\")\n";
  }

  CScript engine_;
  ScratchDir dir_;
};

TEST_F(RunFile, RunsInTheCallersContextEveryTimeItIsAsked) {
  const std::string path = dir_.write("inc.script", "n = n + 1\nv = 7\n");
  // n counts the runs: 0, then 1 from the run inside f, then 2 from the run at top level. Inside
  // f, the file's v = 7 lands on f's local v, which seen then copies. RunString answers 1 when the
  // whole script has run.
  ASSERT_EQ(engine_.RunString(("n = 0\nfunc f()\n local v = 1\n" + run_line(path) +
                               " seen = v\nend\nf()\n" + run_line(path))
                                  .c_str()),
            1);
  EXPECT_EQ(global("n"), "2");
  EXPECT_EQ(global("seen"), "7") << "the function's local was assigned";
}

TEST_F(RunFile, StopsAtAZeroByteAndCreatesAMissingFileEmpty) {
  // The 13 bytes are a = 1\n (6 bytes), the zero byte, then b = 2\n (6 bytes). runfile stops at
  // the zero byte, so b is never set.
  const std::string stops = dir_.write("zero.script", std::string("a = 1\n\0b = 2\n", 13));
  const std::string missing = dir_.file("missing.script");
  // Running the missing file neither fails the script nor stops it, so c = 3 still runs
  // afterwards.
  ASSERT_EQ(engine_.RunString((run_line(stops) + run_line(missing) + "c = 3\n").c_str()), 1);
  EXPECT_EQ(global("a"), "1");
  EXPECT_EQ(global("b"), "<missing>");
  EXPECT_EQ(global("c"), "3");
  ASSERT_TRUE(fs::exists(missing));
  EXPECT_EQ(fs::file_size(missing), 0u);
}

}  // namespace
}  // namespace os
