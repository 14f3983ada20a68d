// The one facility every written file goes through, on real files in a
// fresh folder: names told apart by where they lead, several outputs that
// stand or fall together, a whole write, and the log's empty-and-append.
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/buffered_writer.h"
#include "platform/file_lookup.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;

FileEntry NewFileEntry() {
  FileEntry entry{};
  entry.permissions = 0644;
  return entry;
}

// Two names lead to one target whether or not a file stands there yet.
TEST(OutputFileTest, SameTargetByFileOrByFolderAndName) {
  ScopedTempDir dir;
  dir.Write("old.txt", "old");
  fs::create_directory(dir.File("sub"));
  const struct {
    std::string a;
    std::string b;
    bool same;
    bool posixOnly;
  } kCases[] = {
      {dir.File("old.txt"), dir.File("sub/../old.txt"), true, false},
      {dir.File("new.txt"), dir.File("sub/../new.txt"), true, false},
      {dir.File("new.txt"), dir.File("other.txt"), false, false},
      {dir.File("new.txt"), dir.File("sub/new.txt"), false, false},
      {dir.File("old.txt"), dir.File("new.txt"), false, false},
      {dir.File("new.txt"), dir.File("link-to-new"), true, true},
      {dir.File("old.txt"), dir.File("link-to-old"), true, true},
  };
#ifndef _WIN32
  fs::create_symlink("new.txt", dir.File("link-to-new"));
  fs::create_symlink("old.txt", dir.File("link-to-old"));
#endif
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a + " " + c.b);
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    OutputFile output;
    output.Prepare(c.a.c_str());
    EXPECT_EQ(c.same, output.SameTarget(c.b.c_str()));
  }
}

// Pieces that stand or fall together: none is seen until each has been
// finished (alone, or among many and then flushed together), and
// discarding them after a failure leaves none and every old file as it was.
TEST(OutputFileTest, SeveralOutputsAllOrNone) {
  ScopedTempDir dir;
  dir.Write("b.txt", "old b");
  for (OutputFile::Finishing finishing :
       {OutputFile::Finishing::Alone, OutputFile::Finishing::Among}) {
    for (bool allFinish : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(finishing) << " " << allFinish);
      std::vector<OutputFile> pieces(3);
      const char* names[] = {"a.txt", "b.txt", "c.txt"};
      for (size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].Prepare(dir.File(names[i]).c_str());
        ASSERT_TRUE(pieces[i].Usable());
        BufferedWriter writer;
        SystemError error;
        ASSERT_TRUE(writer.Create(&pieces[i], NewFileEntry(), &error)) << error.text;
        writer.Write(std::string("new ") + names[i]);
        ASSERT_TRUE(writer.Close(&error)) << error.text;
      }
      SystemError error;
      bool finished = true;
      // Without allFinish the last piece fails before its Finish.
      for (size_t i = 0; i + (allFinish ? 0 : 1) < pieces.size(); ++i)
        finished = pieces[i].Finish(&error, finishing) && finished;
      finished = finished && allFinish;
      EXPECT_FALSE(fs::exists(dir.File("a.txt")));
      EXPECT_EQ("old b", ReadFile(dir.File("b.txt")));
      if (finished) {
        std::vector<OutputFile*> all;
        for (OutputFile& piece : pieces) all.push_back(&piece);
        EXPECT_TRUE(OutputFile::FlushTogether(all, &error)) << error.text;
        for (OutputFile& piece : pieces) EXPECT_TRUE(piece.Publish(&error)) << error.text;
        EXPECT_EQ("new a.txt", ReadFile(dir.File("a.txt")));
        EXPECT_EQ("new b.txt", ReadFile(dir.File("b.txt")));
        EXPECT_EQ("new c.txt", ReadFile(dir.File("c.txt")));
        dir.Write("b.txt", "old b");
        fs::remove(dir.File("a.txt"));
        fs::remove(dir.File("c.txt"));
      } else {
        for (OutputFile& piece : pieces) piece.Discard();
        EXPECT_FALSE(fs::exists(dir.File("a.txt")));
        EXPECT_FALSE(fs::exists(dir.File("c.txt")));
        EXPECT_EQ("old b", ReadFile(dir.File("b.txt")));
      }
      EXPECT_EQ(std::vector<std::string>{}, testsupport::TempFilesIn(dir.path()));
    }
  }
}

// Outputs finished among many hold no descriptor each, so that thousands
// of them fit the process's limit; one whose folder is moved before it is
// published is refused rather than written into the folder now under that
// name.
TEST(OutputFileTest, OutputsFinishedAmongManyHoldNoDescriptor) {
  SKIP_UNLESS_POSIX("the process's open files are counted under /proc/self/fd");
  ScopedTempDir dir;
  fs::create_directory(dir.File("out"));
  auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openFiles();
  std::vector<OutputFile> pieces(200);
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].Prepare(dir.File("out/" + std::to_string(i)).c_str());
    BufferedWriter writer;
    SystemError error;
    ASSERT_TRUE(writer.Create(&pieces[i], NewFileEntry(), &error)) << error.text;
    writer.Write("piece " + std::to_string(i));
    ASSERT_TRUE(writer.Close(&error)) << error.text;
    ASSERT_TRUE(pieces[i].Finish(&error, OutputFile::Finishing::Among)) << error.text;
  }
  EXPECT_LE(openFiles(), before + 2);
  std::vector<OutputFile*> all;
  for (OutputFile& piece : pieces) all.push_back(&piece);
  SystemError error;
  ASSERT_TRUE(OutputFile::FlushTogether(all, &error)) << error.text;
  fs::rename(dir.File("out"), dir.File("moved"));
  fs::create_directory(dir.File("out"));
  EXPECT_FALSE(pieces[0].Publish(&error));
  EXPECT_EQ("its folder was moved or replaced during the job", error.text);
  EXPECT_EQ(0, error.number);
  fs::remove(dir.File("out"));
  fs::rename(dir.File("moved"), dir.File("out"));
  pieces[0].Discard();
  for (size_t i = 1; i < pieces.size(); ++i) ASSERT_TRUE(pieces[i].Publish(&error)) << error.text;
  EXPECT_EQ("piece 199", ReadFile(dir.File("out/199")));
  EXPECT_FALSE(fs::exists(dir.File("out/0")));
  EXPECT_EQ(std::vector<std::string>{}, testsupport::TempFilesIn(dir.path() / "out"));
}

// A whole write replaces a plain file, and a missing one is made.
TEST(OutputFileTest, WriteWholeReplacesOrMakes) {
  ScopedTempDir dir;
  dir.Write("old.txt", "a longer old content");
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    OutputFile output;
    output.Prepare(dir.File(name).c_str());
    SystemError error;
    ASSERT_TRUE(output.WriteWhole("line\n", &error)) << error.text;
    EXPECT_EQ("line\n", ReadFile(dir.File(name)));
  }
  EXPECT_EQ(std::vector<std::string>{}, testsupport::TempFilesIn(dir.path()));
}

// The log's way: emptied in place, appended to, made when missing; a
// folder is refused with the system's reason.
TEST(OutputFileTest, EmptyInPlaceAndAppend) {
  ScopedTempDir dir;
  dir.Write("log.txt", "old report\n");
  OutputFile log;
  log.Prepare(dir.File("log.txt").c_str());
  SystemError error;
  ASSERT_TRUE(log.EmptyInPlace(&error)) << error.text;
  EXPECT_EQ("", ReadFile(dir.File("log.txt")));
  ASSERT_TRUE(log.Append("one\n", &error)) << error.text;
  ASSERT_TRUE(log.Append("two\n", &error)) << error.text;
  EXPECT_EQ("one\ntwo\n", ReadFile(dir.File("log.txt")));

  OutputFile fresh;
  fresh.Prepare(dir.File("fresh.txt").c_str());
  ASSERT_TRUE(fresh.EmptyInPlace(&error));
  EXPECT_FALSE(fs::exists(dir.File("fresh.txt")));
  ASSERT_TRUE(fresh.Append("made\n", &error)) << error.text;
  EXPECT_EQ("made\n", ReadFile(dir.File("fresh.txt")));

  fs::create_directory(dir.File("folder"));
  OutputFile folder;
  folder.Prepare(dir.File("folder").c_str());
  EXPECT_FALSE(folder.Usable());
  EXPECT_FALSE(folder.Append("lost\n", &error));
  EXPECT_FALSE(error.text.empty());
  EXPECT_NE(0, error.number);
}

}  // namespace
}  // namespace platform
