// File streams: create truncates, append after a seek to the end, errors that
// name the file and the cause, writes that fail where the disk is full, and the
// deny-write share mode kept within the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/vcl/FileStream.h"

namespace {

// mkdtemp fills in the XXXXXX in pattern's own buffer; the destructor removes everything the test
// made there.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "doru-fs-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string File(const char* name) const { return path + "/" + name; }
  // Reads the whole file as bytes; a missing file reads as empty.
  std::string Read(const char* name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

}  // namespace

TEST(VclFileStream, CreateTruncatesAndAnOpenedFileAppendsAtItsEnd) {
  Folder f;
  std::ofstream(f.File("a")) << "old contents";
  {
    // fmCreate truncates "old contents". Reading right after WriteBuffer shows nothing is held
    // back in a buffer.
    TFileStream s(f.File("a"), fmCreate);
    s.WriteBuffer("new", 3);
    EXPECT_EQ(f.Read("a"), "new");  // written through at once
  }
  {
    TFileStream s(f.File("a"), fmOpenReadWrite | fmShareDenyWrite);
    // Seek returns the new position, 3, so the write that follows appends.
    EXPECT_EQ(s.Seek(0, soFromEnd), 3);
    s.WriteBuffer("+more", 5);
    EXPECT_EQ(s.Size(), 8);
  }
  EXPECT_EQ(f.Read("a"), "new+more");
}

TEST(VclFileStream, ErrorsNameTheFileAndTheCause) {
  Folder f;
  try {
    TFileStream s(f.File("missing"), fmOpenReadWrite);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message.find(f.File("missing")), std::string::npos);
    EXPECT_NE(e.Message.find("No such file"), std::string::npos);
  }
  // fmCreate fails both when the parent folder is missing and when the path is a folder.
  EXPECT_THROW(TFileStream(f.File("no/such/folder"), fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(f.path, fmCreate), EFCreateError);  // a folder
  // /dev/full opens normally, but every write to it fails with ENOSPC, which WriteBuffer turns
  // into an EWriteError.
  TFileStream full("/dev/full", fmOpenWrite);
  try {
    full.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_NE(e.Message.find("/dev/full"), std::string::npos);
    EXPECT_NE(e.Message.find("No space"), std::string::npos);
  }
}

TEST(VclFileStream, DenyWriteKeepsOtherWritersOfThisProcessOut) {
  Folder f;
  std::ofstream(f.File("held")) << "kept";
  {
    TFileStream holder(f.File("held"), fmOpenReadWrite | fmShareDenyWrite);
    // While holder denies writing, a second writer in the same process is refused. The create is
    // refused as well, before it truncates.
    EXPECT_THROW(TFileStream(f.File("held"), fmOpenWrite), EFOpenError);
    EXPECT_THROW(TFileStream(f.File("held"), fmCreate), EFCreateError);
    EXPECT_EQ(f.Read("held"), "kept");  // the refused create truncated nothing
    TFileStream reader(f.File("held"), fmOpenRead);  // readers are let in
    char buf[4];
    reader.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "kept");
  }
  {
    // A create with deny-write truncates and then keeps other writers out.
    TFileStream created(f.File("held"), fmCreate | fmShareDenyWrite);
    EXPECT_EQ(f.Read("held"), "");
    created.WriteBuffer("new", 3);
    EXPECT_THROW(TFileStream(f.File("held"), fmOpenWrite), EFOpenError);
  }
  EXPECT_EQ(f.Read("held"), "new");
  TFileStream writer(f.File("held"), fmOpenWrite);
  // The reverse also holds: an open writer keeps a later deny-write open out.
  EXPECT_THROW(TFileStream(f.File("held"), fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
}
