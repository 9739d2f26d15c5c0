// Running script files: RunFile and the import loader.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "engine/cscript.h"
#include "support/test_support.h"

namespace os {
namespace {

using setlet_test::ScratchDir;
using setlet_test::windows_path;

std::string global_text(CScript& engine, const char* name) {
  value_ref out;
  return engine.modules().GetGlobal(name, out) ? to_text(out) : "<none>";
}

// Each test gets its own scratch folder and a fresh engine, which starts with only the $G module.
class RunFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  CScript engine;
};

// RunFile returns 0, begins no module and creates no file for each of these inputs: a missing path
// in host or Windows form, a null path and name, or a folder.
TEST_F(RunFileTest, MissingFileRunsNothingAndCreatesNothing) {
  const std::string missing = dir.file("missing.s");
  EXPECT_EQ(engine.RunFile(missing.c_str(), ""), 0);
  EXPECT_EQ(engine.RunFile(windows_path(missing).c_str(), ""), 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(engine.modules().modules().size(), 1u) << "no module was begun";
  EXPECT_EQ(engine.RunFile(nullptr, nullptr), 0);
  EXPECT_EQ(engine.RunFile(dir.path().string().c_str(), ""), 0) << "a folder is not a script";
}

// An empty file runs nothing and gets no module named after it.
TEST_F(RunFileTest, EmptyFileRunsNothing) {
  const std::string path = dir.write("empty.s", "");
  EXPECT_EQ(engine.RunFile(path.c_str(), ""), 0);
  EXPECT_EQ(engine.modules().find_module("empty"), nullptr);
}

// With an empty module name, the name is the file name without its last extension: "My.Script.s"
// gives "My.Script", keeping the inner dot. __FILE__ holds the path as passed.
TEST_F(RunFileTest, CommentFileRunsAsAModuleNamedAfterTheFile) {
  const std::string path = windows_path(dir.write("My.Script.s", "//code:utf-8\r\n// more\r\n"));
  EXPECT_EQ(engine.RunFile(path.c_str(), ""), 1);
  module* m = engine.modules().find_module("My.Script");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(global_text(engine, "My.Script:__FILE__"), path);
  EXPECT_EQ(global_text(engine, "my.script:__MODULE__"), "My.Script");
  EXPECT_EQ(engine.modules().current()->name(), "$G") << "the module ends with the run";
  EXPECT_TRUE(engine.modules().is_loaded_file(path.c_str()));
}

TEST_F(RunFileTest, ModuleNameComesFromTheHostPathToo) {
  const std::string path = dir.write("hostform.txt", "// x\n");
  // A null module name also takes the name from the file, here in host form with ".txt" dropped.
  EXPECT_EQ(engine.RunFile(path.c_str(), nullptr), 1);
  EXPECT_NE(engine.modules().find_module("hostform"), nullptr);
}

TEST_F(RunFileTest, GivenModuleNameWins) {
  const std::string path = dir.write("file.s", "// x\n");
  EXPECT_EQ(engine.RunFile(path.c_str(), "chosen"), 1);
  EXPECT_NE(engine.modules().find_module("chosen"), nullptr);
  EXPECT_EQ(engine.modules().find_module("file"), nullptr);
}

TEST_F(RunFileTest, RunningTwiceRunsTwiceIntoTheSameModule) {
  const std::string first = dir.write("a.s", "// first\n");
  const std::string second = dir.write("b.s", "// second\n");
  EXPECT_EQ(engine.RunFile(first.c_str(), "shared"), 1);
  // "SHARED" reuses the module made as "shared", so the table holds $G and shared only.
  EXPECT_EQ(engine.RunFile(second.c_str(), "SHARED"), 1);
  EXPECT_EQ(engine.modules().modules().size(), 2u);
  EXPECT_EQ(global_text(engine, "shared:__FILE__"), first) << "the first values stay";

  // A run ends by removing temporaries, so a temporary that goes shows the second run.
  engine.SetGlobal("__priv1", new_value());
  // Running the same file again is not skipped as already loaded. The run ends by removing
  // temporaries, which is why __priv1 is gone.
  EXPECT_EQ(engine.RunFile(first.c_str(), "shared"), 1);
  EXPECT_FALSE(engine.modules().HasGlobal("__priv1")) << "the file was run again";
}

TEST_F(RunFileTest, ModuleGRunsIntoTheGlobalModule) {
  const std::string path = dir.write("g.s", "// x\n");
  // "$G" runs into the global module, so no module is added and $G's empty __FILE__ is left
  // unchanged.
  EXPECT_EQ(engine.RunFile(path.c_str(), "$G"), 1);
  EXPECT_EQ(engine.modules().modules().size(), 1u);
  EXPECT_EQ(global_text(engine, "$G:__FILE__"), "");
}

TEST_F(RunFileTest, RunFileKeepsTheCallersTextAndSetsFileWhileRunning) {
  const char* outer = "// outer";
  engine.RunString(outer);
  const std::string path = dir.write("inner.s", "\"literal\"\n");
  EXPECT_EQ(engine.RunFile(path.c_str(), ""), 1);
  // After RunFile, current_text() again gives the outer text that RunString was running.
  EXPECT_EQ(engine.current_text(), outer);
}

// ---- import ----

TEST_F(RunFileTest, ImportRunsAFileOnce) {
  const std::string path = windows_path(dir.write("lib.s", "// lib\n"));
  // Import returns 1 and names the module after the file, here "lib".
  EXPECT_EQ(engine.ImportModuleFile(path.c_str(), ""), 1);
  EXPECT_NE(engine.modules().find_module("lib"), nullptr);
  // Run again, it would begin a module under the new name.
  EXPECT_EQ(engine.ImportModuleFile(path.c_str(), "second_name"), 1);
  EXPECT_EQ(engine.modules().find_module("second_name"), nullptr) << "already loaded: not run";
  // The same path with its drive letter in the other case.
  const char drive = path[0];
  const char other = static_cast<char>(std::islower(static_cast<unsigned char>(drive))
                                           ? std::toupper(static_cast<unsigned char>(drive))
                                           : std::tolower(static_cast<unsigned char>(drive)));
  // The drive letter with its case flipped still matches the loaded path, so the file is not run
  // again under "third".
  EXPECT_EQ(engine.ImportModuleFile((other + path.substr(1)).c_str(), "third"), 1);
  EXPECT_EQ(engine.modules().find_module("third"), nullptr) << "paths compare without case";
  // After the imports, $G is current again.
  EXPECT_EQ(engine.modules().current()->name(), "$G");
}

// Import returns 0 for each of these: a missing absolute path, a bare name found nowhere, an empty
// or null path, and an empty file.
TEST_F(RunFileTest, ImportOfAMissingFileLoadsNothing) {
  const std::string missing = dir.file("nope.s");
  EXPECT_EQ(engine.ImportModuleFile(missing.c_str(), ""), 0);
  EXPECT_EQ(engine.ImportModuleFile("setlet-no-such-module.s", ""), 0);
  EXPECT_EQ(engine.ImportModuleFile("", ""), 0);
  EXPECT_EQ(engine.ImportModuleFile(nullptr, ""), 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string empty = dir.write("empty.s", "");
  EXPECT_EQ(engine.ImportModuleFile(empty.c_str(), ""), 0);
}

TEST_F(RunFileTest, ImportFindsAFileBesideTheRunningFile) {
  dir.write("helper.s", "// helper\n");
  // A relative name resolves against the folder in the running module's __FILE__, given in Windows
  // form and in host form. A fresh engine is used each time so the helper is not already loaded.
  for (const std::string& running : {windows_path(dir.file("main.s")), dir.file("main.s")}) {
    CScript fresh;
    fresh.modules().BeginModule(running.c_str(), "main");
    EXPECT_EQ(fresh.ImportModuleFile("helper.s", "helper_mod"), 1) << running;
    EXPECT_NE(fresh.modules().find_module("helper_mod"), nullptr) << running;
    fresh.modules().EndModule();
  }
}

TEST_F(RunFileTest, ImportKeepsTemporariesAndTheCallersText) {
  const std::string path = dir.write("lib2.s", "// lib\n");
  const char* outer = "// outer";
  engine.RunString(outer);
  engine.SetGlobal("__priv1", new_value());
  EXPECT_EQ(engine.ImportModuleFile(path.c_str(), "lib2"), 1);
  // Unlike RunFile, an import leaves temporaries in place and restores the caller's current text.
  EXPECT_TRUE(engine.modules().HasGlobal("__priv1"));
  EXPECT_EQ(engine.current_text(), outer);
}

TEST_F(RunFileTest, DevicesAndFoldersAreNotReadAsScripts) {
  CScript engine;
  // Devices and folders are refused with 0. An import of a device inside a script does not stop
  // that script, so RunString still returns 1.
  EXPECT_EQ(engine.RunFile("/dev/zero", ""), 0);
  EXPECT_EQ(engine.RunFile("/dev/null", ""), 0);
  EXPECT_EQ(engine.RunFile("/tmp", ""), 0);
  EXPECT_EQ(engine.RunString("import(\"/dev/zero\")\nx = 1\n"), 1);
}

}  // namespace
}  // namespace os
