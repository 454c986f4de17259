// The platform's file seam on real files: what each mode opens, what it refuses,
// and the facts that tell a file replaced underneath.

#include "file_seam.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace {

using kvipc::FileFacts;
using kvipc::FileMode;
using kvipc::PlatformFiles;
using kvipc::SeamFile;

// Takes one file on a real disk through creation, a refused second creation, appending, reading,
// replacement, cutting and removal. Make creates a file, writes its first text and hands back the
// open handle, while ReadAll drains a handle from wherever it stands. The steps build on one
// another: the text one step leaves is what a later one compares, and the facts taken from the
// open file are kept to be compared with the name's after the replacement.
std::unique_ptr<SeamFile> Make(const std::string& path, const std::string& text) {
  std::unique_ptr<SeamFile> f;
  std::string why;
  EXPECT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kCreate, &f, &why)) << why;
  size_t wrote = 0;
  if (f) {
    EXPECT_EQ(KV_OK, f->Write(text.data(), text.size(), &wrote, &why)) << why;
  }
  EXPECT_EQ(text.size(), wrote);
  return f;
}

// A failed read ends the loop just as the end of the file does, so the caller's comparison shows
// it as missing text.
std::string ReadAll(SeamFile* f) {
  std::string out;
  char buf[7];  // small, so that a read is asked for again
  size_t got = 0;
  std::string why;
  while (KV_SUCCEEDED(f->Read(buf, sizeof(buf), &got, &why)) && got > 0) out.append(buf, got);
  return out;
}

TEST(FileSeamTest, CreateIsExclusiveAndAppendReadAndReplaceKeepTheirPromises) {
  kvtest::TempDir dir;
  const std::string path = dir.path() + "/j", fresh = dir.path() + "/j.new";
  Make(path, "one\n").reset();

  std::unique_ptr<SeamFile> f;
  std::string why;
  EXPECT_EQ(KV_ERROR_FILE_REFUSED, PlatformFiles().Open(path, FileMode::kCreate, &f, &why));
  EXPECT_NE(std::string::npos, why.find("taken")) << why;
  EXPECT_EQ("one\n", kvtest::ReadFile(path)) << "a refused create leaves the file as it was";
  EXPECT_EQ(KV_ERROR_NO_FILE,
            PlatformFiles().Open(dir.path() + "/none", FileMode::kRead, &f, &why));
  EXPECT_NE(std::string::npos, why.find("/none")) << why;

  ASSERT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kAppend, &f, &why)) << why;
  size_t wrote = 0;
  ASSERT_EQ(KV_OK, f->Write("two\n", 4, &wrote, &why)) << why;
  FileFacts open_facts, named;
  ASSERT_EQ(KV_OK, f->Facts(&open_facts, &why)) << why;
  EXPECT_EQ(FileFacts::kRegular, open_facts.kind);
  EXPECT_TRUE(open_facts.mine);
  EXPECT_TRUE(open_facts.private_to_me);
  // The four bytes of "one\n" plus the four just written: opening for append kept what was there.
  EXPECT_EQ(8u, open_facts.size);
  ASSERT_EQ(KV_OK, PlatformFiles().Look(path, &named, &why)) << why;
  EXPECT_TRUE(kvipc::SameFile(open_facts, named));
  f.reset();

  ASSERT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kRead, &f, &why)) << why;
  EXPECT_EQ("one\ntwo\n", ReadAll(f.get()));
  f.reset();

  // Another file put in its place: the name's facts no longer match the old file's.
  Make(fresh, "three\n").reset();
  ASSERT_EQ(KV_OK, PlatformFiles().Replace(fresh, path, &why)) << why;
  ASSERT_EQ(KV_OK, PlatformFiles().Look(path, &named, &why)) << why;
  EXPECT_FALSE(kvipc::SameFile(open_facts, named));
  EXPECT_EQ("three\n", kvtest::ReadFile(path));
  // Replace moves the file rather than copying it, so its former name is gone.
  EXPECT_EQ(KV_ERROR_NO_FILE, PlatformFiles().Look(fresh, &named, &why));

  ASSERT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kReadWrite, &f, &why)) << why;
  // Cutting "three\n" to two bytes leaves "th"; nothing has been read through this new handle, so
  // ReadAll starts at the first byte.
  ASSERT_EQ(KV_OK, f->SetSize(2, &why)) << why;
  EXPECT_EQ("th", ReadAll(f.get()));
  f.reset();
  ASSERT_EQ(KV_OK, PlatformFiles().Remove(path, &why)) << why;
  EXPECT_EQ(KV_ERROR_NO_FILE, PlatformFiles().Remove(path, &why));
}

}  // namespace
