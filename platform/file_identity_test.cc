// Telling files apart by identity, the system's reasons, and an output whose
// name is looked at once, on real files in a fresh folder.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/buffered_writer.h"
#include "platform/file_lookup.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/read_only_file.h"
#include "platform/system_error.h"
#include "platform/whole_files.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedTempDir;

FileIdentity IdentityOfName(const std::string& name) {
  FileEntry entry{};
  return LookupFile(name.c_str(), &entry) ? entry.identity : FileIdentity();
}

TEST(FileIdentityTest, SameFileHoweverItIsReached) {
  SKIP_UNLESS_POSIX("symbolic links");
  ScopedTempDir dir;
  const std::string file = dir.Write("a.x12", "bytes");
  dir.Write("copy.x12", "bytes");
  fs::create_hard_link(file, dir.File("hard.x12"));
  fs::create_symlink("a.x12", dir.File("soft.x12"));
  fs::create_directory(dir.File("sub"));
  const struct {
    std::string other;
    bool same;
  } kCases[] = {
      {file, true},
      {dir.File("sub/../a.x12"), true},
      {dir.File("hard.x12"), true},
      {dir.File("soft.x12"), true},
      {dir.File("copy.x12"), false},  // equal bytes, another file
      {dir.File("sub"), false},
      {dir.File("missing.x12"), false},  // unknown is the same as nothing
  };
  const FileIdentity a = IdentityOfName(file);
  ASSERT_TRUE(a.Known());
  for (const auto& c : kCases)
    EXPECT_EQ(c.same, SameFile(a, IdentityOfName(c.other))) << c.other;
  EXPECT_FALSE(SameFile(FileIdentity(), FileIdentity()));

  // An open file is the file its name leads to.
  MappedFile opened;
  FileEntry entry{};
  ASSERT_TRUE(opened.Open(dir.File("soft.x12").c_str(), nullptr));
  ASSERT_TRUE(opened.Describe(&entry));
  EXPECT_TRUE(SameFile(a, entry.identity));
}

TEST(SystemErrorTest, CarriesTheSystemsNumberAndWords) {
  ScopedTempDir dir;
  ReadOnlyFile file;
  SystemError error;
  EXPECT_FALSE(file.Open(dir.File("missing.x12").c_str(), &error));
  EXPECT_NE(0, error.number);
#ifdef _WIN32
  // The words are the system's, in the language of its installation.
  EXPECT_FALSE(error.text.empty());
  EXPECT_FALSE(InputOutputError().text.empty());
#else
  EXPECT_EQ("No such file or directory", error.text);
  EXPECT_EQ("Input/output error", InputOutputError().text);
  EXPECT_EQ("File name too long", NameTooLongError().text);
#endif

  // A lookup says why it found nothing, and an entry it found keeps as it was.
  FileEntry entry{};
  const std::string plain = dir.Write("plain.x12", "x");
  const struct {
    std::string name;
    const char* reason;
  } kLookups[] = {
      {dir.File("missing.x12"), "No such file or directory"},
      {plain + "/inside.x12", "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : kLookups) {
    SystemError why;
    EXPECT_FALSE(LookupFile(c.name.c_str(), &entry, &why)) << c.name;
#ifdef _WIN32
    EXPECT_FALSE(why.text.empty()) << c.name;
#else
    EXPECT_EQ(c.reason, why.text) << c.name;
#endif
  }
}

// Every call that fails gives the record, the system's number with its
// words, whatever the concern: a caller can hand either on.
TEST(SystemErrorTest, EveryFailingCallGivesTheNumberAndTheWords) {
  ScopedTempDir dir;
  const std::string plain = dir.Write("plain.x12", "x");
  const std::string missing = dir.File("missing.x12");
  MappedFile closed;
  MappedFile viewing;
  viewing.ViewBytes("x", 1);
  ReadOnlyFile unopened;
  FileEntry entry{};
  std::string text;
  uint64_t size = 0;
  const struct {
    const char* call;
    std::function<bool(SystemError*)> run;
  } kCalls[] = {
      {"FullPathName", [&](SystemError* e) { return FullPathName(missing.c_str(), &text, e); }},
      {"LookupStandardStream",
       [&](SystemError* e) { return LookupStandardStream(StandardStream::Error, &entry, e); }},
      {"ReadWholeFile", [&](SystemError* e) { return ReadWholeFile(missing, &text, e); }},
      {"CreateFolders", [&](SystemError* e) { return CreateFolders(plain + "/sub", e); }},
      {"ReadOnlyFile::Size", [&](SystemError* e) { return unopened.Size(&size, e); }},
      {"MappedFile::Map", [&](SystemError* e) { return closed.Map(1, e); }},
      {"MappedFile::Describe", [&](SystemError* e) { return viewing.Describe(&entry, e); }},
      {"BufferedWriter::Create", [&](SystemError* e) {
         BufferedWriter writer;
         return writer.Create((missing + "/out.x12").c_str(), e);
       }},
  };
  for (const auto& c : kCalls) {
    SystemError error;
    EXPECT_FALSE(c.run(&error)) << c.call;
    EXPECT_NE(0, error.number) << c.call;
    EXPECT_FALSE(error.text.empty()) << c.call;
  }
}

// Prepare looks at the name once and answers from what it found; nothing
// is created until Open, and a discarded output leaves no file behind.
TEST(OutputFileTest, PreparedNameAnswersWithoutCreatingAnything) {
  ScopedTempDir dir;
  const std::string old = dir.Write("old.x12", "kept");
  fs::create_directory(dir.File("folder"));
  const struct {
    std::string name;
    bool usable;
    bool known;  // the name led to a file
    const char* reason;  // why it cannot serve
  } kCases[] = {
      {dir.File("new.x12"), true, false, ""},
      {old, true, true, ""},
      {dir.File("folder"), false, true, "Is a directory"},
      {dir.File("folder") + "/", false, true, "Is a directory"},
      {dir.File("nodir/new.x12"), false, false, "No such file or directory"},
      {old + "/new.x12", false, false, "Not a directory"},
      {"", false, false, "No such file or directory"},
  };
  for (const auto& c : kCases) {
    OutputFile output;
    output.Prepare(c.name.c_str());
    SystemError reason;
    EXPECT_EQ(c.usable, output.Usable(&reason)) << c.name;
    // Every refusal here is the system's, with its number.
    EXPECT_EQ(c.usable, reason.number == 0) << c.name;
#ifdef _WIN32
    // The system's words for the refusal, which are Windows's own there.
    EXPECT_EQ(c.usable, reason.text.empty()) << c.name;
#else
    EXPECT_EQ(c.reason, reason.text) << c.name;
#endif
    EXPECT_EQ(c.known, output.Identity().Known()) << c.name;
  }
  OutputFile output;
  output.Prepare(old.c_str());
  EXPECT_TRUE(SameFile(IdentityOfName(old), output.Identity()));
  FileEntry input{};
  SystemError error;
  ASSERT_TRUE(output.Open(input, &error)) << error.text;
  output.Discard();
  std::vector<std::string> names = testsupport::NamesIn(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"folder", "old.x12"}), names);
  EXPECT_EQ("kept", testsupport::ReadFile(old));
}

}  // namespace
}  // namespace platform
