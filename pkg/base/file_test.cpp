#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "d2r/base/file.h"
#include "d2r/testing/image_testing.h"

namespace d2r::base {
namespace {

namespace fs = std::filesystem;

std::string text(const FileContent& c) {
  const auto b = c.bytes();
  return {b.begin(), b.end()};
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "cannot make a scratch folder"; }
  std::string path(const std::string& name) const {
    return (fs::path(dir_.path()) / name).string();
  }
  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  image::testing::TempDir dir_;
};

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST_F(FileTest, ReadFileGivesWholeContent) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  writeText("big.bin", big);
  writeText("empty.bin", "");
  const auto got = readFile(path("big.bin"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(got.value()), big);
  const auto empty = readFile(path("empty.bin"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().size, 0u);
}

// A pipe reports no size: the buffer grows until the writer is done.
TEST_F(FileTest, ReadFileGrowsForContentOfUnknownSize) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sent(200000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 253);
  std::thread writer([&] { writeText("fifo", sent); });
  const auto got = readFile(fifo);
  writer.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(got.value()), sent);
}

// Content past the bound is refused, whether its size is known (a file, refused unread) or
// not (a pipe, /dev/zero: read one byte past the bound, no further); content that just fits
// is read whole.
TEST_F(FileTest, ReadFileRefusesContentPastItsBound) {
  writeText("fits.bin", std::string(100000, 'a'));
  writeText("over.bin", std::string(100001, 'a'));
  struct Case {
    std::string path;
    uint64_t bound;
    bool ok;
  };
  const Case cases[] = {
      {path("fits.bin"), 100000, true},
      {path("over.bin"), 100000, false},
      {"/dev/zero", 100000, false},
      {"/dev/zero", uint64_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = readFile(c.path, c.bound);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.value().size, c.bound);
      continue;
    }
    EXPECT_EQ(got.status().code(), Code::TooLarge);
    EXPECT_EQ(got.status().message(),
              "read " + c.path + ": more than " +
                  (c.bound == uint64_t{1} << 20 ? std::string("1 MiB") : "100000 bytes"));
  }
  // A pipe whose writer sends more than the bound: refused once the bound is passed (the
  // writer then finds the pipe closed, which must not end the test).
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { writeText("fifo", std::string(300000, 'p')); });
  const auto got = readFile(fifo, 200000);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), Code::TooLarge);
  writer.join();
  std::signal(SIGPIPE, oldPipe);
}

// A directory opens for reading, but reading it fails, and that is said.
TEST_F(FileTest, ReadingADirectoryIsAReadError) {
  const auto got = readFile(dir_.path());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "read " + dir_.path() + ": is a directory");
  EXPECT_EQ(got.status().code(), Code::IO);
}

TEST_F(FileTest, OpenErrorsNameThePathAndTheReason) {
  writeText("plain", "x");
  struct Case {
    std::string path, want;
    Code code;
    bool create;  // creating fails the same way
  };
  const Case cases[] = {
      {path("missing.png"), "open " + path("missing.png") + ": no such file or directory",
       Code::NotFound, false},
      {path("nodir/x.png"), "open " + path("nodir/x.png") + ": no such file or directory",
       Code::NotFound, true},
      {path("plain/x.png"), "open " + path("plain/x.png") + ": not a directory", Code::IO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = readFile(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.want);
    EXPECT_EQ(r.status().code(), c.code);
    if (!c.create) continue;
    const auto w = OutputFile::create(c.path);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.status().message(), c.want);
    EXPECT_EQ(w.status().code(), c.code);
  }
  EXPECT_FALSE(fs::exists(path("nodir")));
}

TEST_F(FileTest, CreateTruncatesAndReplacesWholeContent) {
  writeText("out.bin", std::string(5000, 'o'));
  {
    auto f = OutputFile::create(path("out.bin"));
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.value().write(bytes("new")).ok());
    EXPECT_TRUE(f.value().write(bytes(" text")).ok());
  }
  const auto got = readFile(path("out.bin"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(got.value()), "new text");
}

TEST_F(FileTest, CreatedWithMode0666BeforeTheMask) {
  const mode_t old = ::umask(022);
  auto f = OutputFile::create(path("m.bin"));
  ::umask(old);
  ASSERT_TRUE(f.ok());
  struct stat st {};
  ASSERT_EQ(::stat(path("m.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Unbuffered writes are each checked, so a full disk is reported by the write itself.
TEST_F(FileTest, WriteToAFullDeviceFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", path("full.png"));
  auto f = OutputFile::create(path("full.png"));
  ASSERT_TRUE(f.ok()) << f.status().message();
  const auto err = f.value().write(bytes("data"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "write " + path("full.png") + ": no space left on device");
  EXPECT_TRUE(fs::is_symlink(path("full.png"))) << "a device is never discarded";
}

// A FIFO would block the open until a reader came, or take the crop away from the disk.
TEST_F(FileTest, CreateRefusesAFifoAndTakesACharacterDevice) {
  ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
  const auto fifo = OutputFile::create(path("fifo.png"));
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.status().message(), "open " + path("fifo.png") + ": not a regular file");
  auto null = OutputFile::create("/dev/null");
  ASSERT_TRUE(null.ok()) << null.status().message();
  EXPECT_TRUE(null.value().write(bytes("gone")).ok());
}

// A write that fails part-way (here past a file-size limit) leaves no cut-off file: the
// file itself is removed, one reached through a symlink is emptied and the link kept.
TEST_F(FileTest, WriteFailingMidwayLeavesNoCutOffFile) {
  writeText("target.png", "old content");
  fs::create_symlink(path("target.png"), path("link.png"));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{1000, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(5000, 'x');
  std::string messages;
  for (const char* name : {"plain.png", "link.png"}) {
    auto f = OutputFile::create(path(name));
    if (!f.ok()) continue;
    if (const auto err = f.value().write(bytes(big)); !err.ok()) messages += err.message() + "\n";
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(messages, "write " + path("plain.png") + ": file too large\nwrite " + path("link.png") +
                          ": file too large\n");
  EXPECT_FALSE(fs::exists(path("plain.png")));
  EXPECT_TRUE(fs::is_symlink(path("link.png")));
  EXPECT_EQ(fs::file_size(path("target.png")), 0u);
}

// Found in a folder, a FIFO (no writer: a plain open would wait for ever), a socket or a
// device is refused unread; a FIFO named on purpose is read as any file.
TEST_F(FileTest, SpecialFilesAreRefusedWithoutWaitingWhenAsked) {
  ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = path("sock.png");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("/dev/zero", path("zero.png"));
  for (const std::string& p : {path("fifo.png"), sockPath, path("zero.png")}) {
    const auto f = InputFile::open(p, InputFile::Special::Refuse);
    ASSERT_FALSE(f.ok()) << p;
    EXPECT_EQ(f.status().message(), "open " + p + ": not a regular file");
  }
  ::close(sock);
  writeText("plain.png", "abc");
  auto plain = InputFile::open(path("plain.png"), InputFile::Special::Refuse);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().remaining(), 3u);
  // Named on purpose: the open waits for the writer, then reads what it sends.
  std::thread writer([&] { std::ofstream(path("fifo.png")) << "xyz"; });
  auto fifo = InputFile::open(path("fifo.png"));
  ASSERT_TRUE(fifo.ok()) << fifo.status().message();
  uint8_t buf[8];
  const auto n = fifo.value().read(buf);
  writer.join();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 3u);
}

// A replacement is whole or absent: until commit the old file is as it was; a failed write
// (past a file-size limit) or a drop without commit leaves the old file and no temporary one.
TEST_F(FileTest, ReplacingFileKeepsTheOldFileUntilTheNewOneIsWhole) {
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  writeText("page.html", "old page");
  ::chmod(path("page.html").c_str(), 0640);
  {
    auto f = ReplacingFile::create(path("page.html"));
    ASSERT_TRUE(f.ok()) << f.status().message();
    EXPECT_TRUE(f.value().write(bytes("new ")).ok());
    EXPECT_EQ(text(readFile(path("page.html")).value()), "old page");
    EXPECT_EQ(listing().size(), 2u) << "the temporary file beside it";
  }  // dropped without commit
  EXPECT_EQ(text(readFile(path("page.html")).value()), "old page");
  EXPECT_EQ(listing(), std::vector<std::string>{"page.html"});

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{1000, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto f = ReplacingFile::create(path("page.html"));
  ASSERT_TRUE(f.ok());
  const auto err = f.value().write(bytes(std::string(5000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "write " + path("page.html") + ": file too large");
  EXPECT_FALSE(f.value().commit().ok()) << "a failed file is never committed";
  EXPECT_EQ(text(readFile(path("page.html")).value()), "old page");
  EXPECT_EQ(listing(), std::vector<std::string>{"page.html"});

  // Committed through a symlink: the file it points to is replaced, its permissions kept.
  fs::create_symlink("page.html", path("link.html"));
  auto g = ReplacingFile::create(path("link.html"));
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g.value().write(bytes("new page")).ok());
  EXPECT_TRUE(g.value().commit().ok());
  EXPECT_TRUE(fs::is_symlink(path("link.html")));
  EXPECT_EQ(text(readFile(path("page.html")).value()), "new page");
  EXPECT_EQ(fs::status(path("page.html")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(listing(), (std::vector<std::string>{"link.html", "page.html"}));
}

// Where a write through a path lands: the end of its links, taken from each link's folder,
// whether that end exists or not.
TEST_F(FileTest, LinkTargetFollowsLinksToTheirEnd) {
  fs::create_directory(path("sub"));
  writeText("sub/real.html", "x");
  fs::create_symlink("real.html", path("sub/rel.html"));          // relative to sub/
  fs::create_symlink("sub/rel.html", path("chain.html"));         // a link to a link
  fs::create_symlink("sub/missing.html", path("dangling.html"));  // to no file yet
  fs::create_symlink("loop.html", path("loop.html"));
  const std::pair<std::string, std::string> cases[] = {
      {path("plain.html"), path("plain.html")},
      {path("chain.html"), path("sub/real.html")},
      {path("dangling.html"), path("sub/missing.html")},
  };
  for (const auto& [from, to] : cases) {
    const auto got = linkTarget(from);
    ASSERT_TRUE(got.ok()) << from;
    EXPECT_EQ(fs::path(got.value()).lexically_normal(), fs::path(to)) << from;
  }
  const auto loop = linkTarget(path("loop.html"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.status().message(),
            "open " + path("loop.html") + ": too many levels of symbolic links");
  // Written through the dangling link, the file it names is made and the link kept; a name
  // of 250 bytes still leaves room for the temporary's.
  for (const std::string& name : {path("dangling.html"), path(std::string(250, 'n'))}) {
    auto f = ReplacingFile::create(name);
    ASSERT_TRUE(f.ok()) << f.status().message();
    EXPECT_TRUE(f.value().write(bytes("new")).ok());
    EXPECT_TRUE(f.value().commit().ok());
  }
  EXPECT_TRUE(fs::is_symlink(path("dangling.html")));
  EXPECT_EQ(text(readFile(path("sub/missing.html")).value()), "new");
  EXPECT_EQ(text(readFile(path(std::string(250, 'n'))).value()), "new");
}

// A device is written directly; a FIFO or a folder is refused; a missing folder is the open's.
TEST_F(FileTest, ReplacingFileTargetsThatAreNoFiles) {
  auto null = ReplacingFile::create("/dev/null");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null.value().write(bytes("gone")).ok());
  EXPECT_TRUE(null.value().commit().ok());
  ASSERT_EQ(::mkfifo(path("fifo.html").c_str(), 0600), 0);
  fs::create_directory(path("dir.html"));
  const std::pair<std::string, std::string> refused[] = {
      {path("fifo.html"), "not a regular file"},
      {path("dir.html"), "is a directory"},
      {path("none/page.html"), "no such file or directory"},
  };
  for (const auto& [p, reason] : refused) {
    const auto f = ReplacingFile::create(p);
    ASSERT_FALSE(f.ok()) << p;
    EXPECT_EQ(f.status().message(), "open " + p + ": " + reason);
  }
}

// A terminating signal while the file is written removes the temporary file and still ends
// the process by that signal; the old file stays.
TEST_F(FileTest, ReplacingFileRemovesItsTemporaryFileOnATerminatingSignal) {
  writeText("page.html", "old page");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto f = ReplacingFile::create(path("page.html"));
      if (!f.ok() || !f.value().write(bytes("half a pa")).ok()) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(text(readFile(path("page.html")).value()), "old page");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 1u) << "signal " << sig;
  }
}

TEST_F(FileTest, MovedFileStillWritesAndClosesOnce) {
  auto f = OutputFile::create(path("a.bin"));
  ASSERT_TRUE(f.ok());
  OutputFile moved = std::move(f.value());
  EXPECT_TRUE(moved.write(bytes("abc")).ok());
  auto g = OutputFile::create(path("b.bin"));
  ASSERT_TRUE(g.ok());
  moved = std::move(g.value());  // closes a.bin, takes b.bin
  EXPECT_TRUE(moved.write(bytes("xy")).ok());
  EXPECT_EQ(fs::file_size(path("a.bin")), 3u);
  EXPECT_EQ(fs::file_size(path("b.bin")), 2u);
}

TEST_F(FileTest, MakeDirsCreatesParentsAndAcceptsExisting) {
  const std::string deep = path("a/b/c");
  const mode_t old = ::umask(027);
  EXPECT_TRUE(makeDirs(deep, 0755).ok());
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(deep));
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(path(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << made << ": the mode is taken before the mask";
  }
  EXPECT_TRUE(makeDirs(deep, 0755).ok());
  EXPECT_TRUE(makeDirs(path("a/b/d/"), 0755).ok());  // a trailing slash is the same folder
  EXPECT_TRUE(fs::is_directory(path("a/b/d")));

  writeText("plain", "x");
  const auto onFile = makeDirs(path("plain"), 0755);
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.message(), "mkdir " + path("plain") + ": not a directory");
  const auto under = makeDirs(path("plain/sub"), 0755);
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.message(), "mkdir " + path("plain") + ": not a directory");
}

TEST(JoinPath, JoinsAndCleans) {
  struct Case {
    const char *dir, *name, *want;
  };
  const Case cases[] = {
      {"testdata/debug", "debug_health_globe.png", "testdata/debug/debug_health_globe.png"},
      {"testdata/debug/", "x.png", "testdata/debug/x.png"},
      {"./testdata//debug/.", "./x.png", "testdata/debug/x.png"},
      {"a/b", "../c", "a/c"},
      {"a", "../../c", "../c"},
      {"/a", "../../c", "/c"},
      {"/", "x", "/x"},
      {"", "x", "x"},
      {"dir", "", "dir"},
      {"", "", "."},
      {"a/..", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.dir, c.name), c.want) << '"' << c.dir << "\" + \"" << c.name << '"';
  }
}

}  // namespace
}  // namespace d2r::base
