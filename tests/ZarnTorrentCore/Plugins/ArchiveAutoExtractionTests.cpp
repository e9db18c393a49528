/*
 * Runs the archive extraction code on real archives, built in a scratch directory by command-line
 * tools and short Python scripts, and checks the folders and log lines that result. The helpers
 * for names, entry paths and byte limits are tested first as plain functions. The fixture then
 * gives a test a download folder with a torrent folder in it, a work area for building archives,
 * and an outside folder that extraction must not touch. A typical test puts archives under the
 * torrent folder, calls extract(), then reads back the tree and the captured log. The archives
 * have to be in place first, because extract() lists the torrent folder at the moment it is
 * called.
 */
#include "ZarnTorrentCore/Plugins/ArchiveAutoExtraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnKit/Runtime/Async.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace X = PluginExecutors;
using test::readFile;
using test::writeFile;

// Every entry under `root` as "relative path:kind:content" (links by target), sorted.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be recorded as a plain directory. The iterator itself does not descend into linked
    // folders by default.
    if (it->is_symlink()) out.push_back(rel + ":link:" + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) out.push_back(rel + ":dir");
    else out.push_back(rel + ":file:" + readFile(it->path()));
  }
  // Directory iteration order is unspecified, so two equal trees could list differently; sorting
  // makes the vectors comparable with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Goes through env -C so that the program starts in `cwd` while the test process keeps its own
// working directory; env also finds bare names such as "zip" on PATH. A non-zero exit records a
// fatal failure, but ASSERT_EQ returns only from this helper, so the calling test carries on.
void run(const std::vector<std::string>& argv, const fs::path& cwd) {
  std::vector<std::string> full = {"/usr/bin/env", "-C", cwd.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  auto result = test::runProgram(full);
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
}

// An uncaught Python exception ends the interpreter with a non-zero status, so a script that
// breaks fails the test through run().
void python(const std::string& script, const fs::path& cwd) { run({"/usr/bin/python3", "-c", script}, cwd); }

// The regular files under `root`, as the file table of a torrent saved there would name them.
std::vector<fs::path> filesIn(const fs::path& root) {
  std::vector<fs::path> files;
  // is_regular_file() follows links, hence the separate is_symlink() test that keeps a link to a
  // file out of the list. The order of the result is whatever the iterator gives.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  return files;
}

class ArchiveExtraction : public ::testing::Test {
 protected:
  // Declared before the paths because members are initialised in declaration order and the paths
  // below are built from it.
  test::TempDir tmp;
  fs::path save = tmp / "downloads";
  fs::path torrent = save / "Show";
  fs::path outside = tmp / "outside";
  fs::path work = tmp / "work";  // where the archives are made
  test::LogCapture log;

  void SetUp() override {
    // Creates the save folder too, as the parent of the torrent folder.
    fs::create_directories(torrent);
    fs::create_directories(outside);
    fs::create_directories(work);
  }
  // The file list is collected before the extractor starts, so archives that come out of another
  // archive are not in it. The default limits are those of a value-initialised ExtractionLimits.
  void extract(bool deleteAfter = false, const X::ExtractionLimits& limits = {}) {
    X::autoExtractArchivesBlocking(save, "Show", filesIn(torrent), deleteAfter, *log.logger(), limits);
  }
  // Relies on SetUp() having made the folder: is_empty() throws for a path that does not exist.
  void expectNothingOutside() { EXPECT_TRUE(fs::is_empty(outside)); }
};

TEST(ArchiveNames, SupportedSuffixesAndFolderNames) {
  struct Case {
    const char* name;
    bool supported;
    const char* folder;
  };
  const Case cases[] = {
      {"Show.S01.tar.gz", true, "Show.S01_extracted"}, {"Movie.part1.rar", true, "Movie.part1_extracted"},
      {"Data.ZIP", true, "Data_extracted"},            {"a.TAR.XZ", true, "a_extracted"},
      {"b.tar.bz2", true, "b_extracted"},              {"c.tgz", true, "c_extracted"},
      {"d.7z", true, "d_extracted"},                   {"e.tar", true, "e_extracted"},
      {"f.gz", false, "f_extracted"},                  {"g.xz", false, "g_extracted"},
      {"h.bz2", false, "h_extracted"},                 {"readme.txt", false, "readme_extracted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(X::isSupportedArchive(fs::path("/x") / c.name), c.supported) << c.name;
    EXPECT_EQ(X::extractedFolderName(fs::path("/x") / c.name), c.folder) << c.name;
  }
}

TEST(ArchiveNames, EntryPathValidation) {
  EXPECT_TRUE(X::validateArchiveEntryPaths({}));
  // Two dots count only as a whole path component, so "..b" and "x..y" pass. A trailing slash, a
  // name of blanks and a leading "./" are accepted as well.
  EXPECT_TRUE(X::validateArchiveEntryPaths({"a/..b/c", "dir/", "  ", "x..y", "./a"}));
  // "ok/.." is refused although it climbs no higher than the root, since the ".." component alone
  // is enough. Backslashes and drive letters are refused even though a Unix file system would take
  // them as ordinary characters. The harmless first entry shows that one bad name later in the
  // list refuses the whole list.
  for (std::string bad : {"../evil.sh", "/etc/x", "C:\\boot.ini", "a\\..\\b", "\\srv", "a/../../b", "ok/.."}) {
    EXPECT_FALSE(X::validateArchiveEntryPaths({"fine", bad})) << bad;
  }
  // The length is given because a std::string built from the bare literal would end at the NUL and
  // hold just "a", which is a valid name.
  EXPECT_FALSE(X::validateArchiveEntryPaths({std::string("a\0b", 3)}));
}

TEST(ArchiveNames, SymlinkModeLines) {
  EXPECT_TRUE(X::isUnixSymlinkModeLine("lrwxr-xr-x  3.0 unx 4 bx stor link"));
  // Characters after the nine mode letters do not matter, and neither does the absence of further
  // columns.
  EXPECT_TRUE(X::isUnixSymlinkModeLine("lrwxrwxrwxT"));
  EXPECT_TRUE(X::isUnixSymlinkModeLine("lrwxrwxrwx"));
  EXPECT_FALSE(X::isUnixSymlinkModeLine("lrwxrwxrw"));  // "l" and nine mode characters at least
  EXPECT_FALSE(X::isUnixSymlinkModeLine("-rw-r--r--  1 a b"));
  // Ten characters starting with "l", so a check of first letter and length alone would accept it;
  // the rest are not mode characters.
  EXPECT_FALSE(X::isUnixSymlinkModeLine("link to it"));
}

TEST(ArchiveNames, ByteLimitFormula) {
  X::ExtractionLimits limits;
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  // A 1 MiB archive would earn far less than 1 GiB from its size, so the minimum allowance
  // applies.
  EXPECT_EQ(X::extractionByteLimit(1 << 20, 100 * GiB, limits), GiB);  // the floor
  // 50 GiB / 100 is exactly half a GiB, and the expected 50 GiB is a hundred times that. With 1000
  // GiB free, disk space does not bind here.
  EXPECT_EQ(X::extractionByteLimit(50 * GiB / 100 * 1, 1000 * GiB, limits), 50 * GiB);
  EXPECT_EQ(X::extractionByteLimit(50 * GiB, 3 * GiB, limits), 2 * GiB);  // free space less the reserve
  // Half a GiB free is less than the 1 GiB reserve; the result has to stop at zero, as an unsigned
  // subtraction would wrap to a huge limit.
  EXPECT_EQ(X::extractionByteLimit(1, GiB / 2, limits), 0u);
  // Scaling this archive size would overflow 64 bits. The result must still be bounded by free
  // space less the reserve, not by a wrapped product.
  EXPECT_EQ(X::extractionByteLimit(UINT64_MAX, UINT64_MAX, limits), UINT64_MAX - GiB);
}

// The source tree every format must reproduce.
void makeSource(const fs::path& src) {
  writeFile(src / "top.txt", "top level\n");
  // The empty file here and the empty directory below are entries that carry no data; treeOf()
  // lists both, so losing either makes the comparison fail.
  writeFile(src / "empty.bin", "");
  writeFile(src / "nested/deeper/data.bin", std::string(200000, 'z') + "tail");
  // treeOf() does not record modes, so the executable bit of this file is checked separately with
  // stat().
  writeFile(src / "nested/run.sh", "#!/bin/sh\necho hi\n", 0755);
  fs::create_directories(src / "emptydir");
}

// Packs one source tree in nine archives, extracts them in a single call and compares each result
// with the source. The tree is packed as "src", so it reappears one level below the extraction
// folder.
TEST_F(ArchiveExtraction, EveryFormatExtractsIdenticalToItsSource) {
  makeSource(work / "src");
  struct Maker {
    const char* name;
    std::vector<std::string> argv;
  };
  auto archive = [&](const char* name) { return (torrent / name).string(); };
  // ZIP appears twice, once from zip and once from Python's zipfile with deflate. The Python
  // script writes the directories explicitly, otherwise "emptydir" would not be in the archive.
  const std::vector<Maker> makers = {
      {"a.tar.gz", {"bsdtar", "-czf", archive("a.tar.gz"), "src"}},
      {"b.tgz", {"bsdtar", "-czf", archive("b.tgz"), "src"}},
      {"c.tar.bz2", {"bsdtar", "-cjf", archive("c.tar.bz2"), "src"}},
      {"d.tar.xz", {"bsdtar", "-cJf", archive("d.tar.xz"), "src"}},
      {"e.tar", {"tar", "-cf", archive("e.tar"), "src"}},
      {"f.zip", {"zip", "-qr", archive("f.zip"), "src"}},
      {"g.zip",
       {"/usr/bin/python3", "-c",
        "import zipfile,os,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
        "for r,ds,fs in os.walk('src'):\n"
        "  for d in ds: z.write(os.path.join(r,d))\n"
        "  for f in fs: z.write(os.path.join(r,f))\n",
        archive("g.zip")}},
      {"h.7z", {"7zz", "a", "-bd", archive("h.7z"), "src"}},
  };
  // Run from the work folder so that the relative "src" argument resolves and entry names start
  // with "src/".
  for (const auto& m : makers) run(m.argv, work);
  // No free tool writes RAR: a stored RAR 4 archive is written here and unrar-free reads it back.
  python(
      "import zlib,struct,os,sys\n"
      "def blk(t,fl,body,add=b''):\n"
      "  h=struct.pack('<BHH',t,fl,7+len(body))+body\n"
      "  return struct.pack('<H',zlib.crc32(h)&0xffff)+h+add\n"
      "out=b'Rar!\\x1a\\x07\\x00'+blk(0x73,0,struct.pack('<HI',0,0))\n"
      "for r,ds,fs in os.walk('src'):\n"
      "  for n in ds+fs:\n"
      "    p=os.path.join(r,n); st=os.lstat(p); isdir=os.path.isdir(p)\n"
      "    data=b'' if isdir else open(p,'rb').read(); name=p.encode()\n"
      "    fl=0x8000|(0xe0 if isdir else 0)\n"
      "    body=struct.pack('<IIBIIBBHI',len(data),len(data),3,zlib.crc32(data),0x5A8E0000,20,0x30,len(name),st.st_mode)+name\n"
      "    out+=blk(0x74,fl,body,data)\n"
      "out+=blk(0x7b,0x4000,b'')\n"
      "open('i.rar','wb').write(out)\n",
      work);
  // The script writes into its working directory, so the finished archive is moved next to the
  // others.
  fs::rename(work / "i.rar", torrent / "i.rar");
  auto readBack = tmp / "unrar";
  fs::create_directories(readBack);
  // A separate reader has to get the data back first, so that a later mismatch points at the
  // extraction and not at the handwritten archive.
  run({"unrar-free", "-x", (torrent / "i.rar").string(), readBack.string() + "/"}, work);
  ASSERT_EQ(readFile(readBack / "src/nested/deeper/data.bin"), readFile(work / "src/nested/deeper/data.bin"));

  extract();
  const auto expected = treeOf(work / "src");
  for (const char* name : {"a.tar.gz", "b.tgz", "c.tar.bz2", "d.tar.xz", "e.tar", "f.zip", "g.zip", "h.7z", "i.rar"}) {
    auto dest = torrent / X::extractedFolderName(name) / "src";
    ASSERT_TRUE(fs::is_directory(dest)) << name;
    EXPECT_EQ(treeOf(dest), expected) << name;
    struct stat st {};
    ASSERT_EQ(::stat((dest / "nested/run.sh").c_str(), &st), 0) << name;
    // The executable bit is required for the other eight archives; the RAR one is compared by
    // names and contents only.
    if (std::string(name) != "i.rar") {
      EXPECT_TRUE(st.st_mode & S_IXUSR) << name;
    }
    EXPECT_TRUE(fs::exists(torrent / name)) << "kept without deleteAfterExtract: " << name;
  }
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Auto-Unarchive extracted a.tar.gz -> a_extracted"),
            lines.end());
  // Nine archives went in, so exactly nine lines mean one success message per archive.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("INFO plugin"); }), 9);
  expectNothingOutside();
}

TEST_F(ArchiveExtraction, DeleteAfterExtractAndNoRescanOfExtractedArchives) {
  makeSource(work / "src");
  // The inner archive must be written into the source tree before the outer one is packed from it.
  run({"bsdtar", "-czf", (work / "src/inner.tar.gz").string(), "-C", (work / "src").string(), "top.txt"}, work);
  run({"bsdtar", "-czf", (torrent / "outer.tar.gz").string(), "src"}, work);
  extract(true);
  EXPECT_FALSE(fs::exists(torrent / "outer.tar.gz"));
  // Deletion is on, yet the inner archive survives and gets no folder of its own: the file list
  // was taken before the outer archive was unpacked.
  EXPECT_TRUE(fs::exists(torrent / "outer_extracted/src/inner.tar.gz"));
  EXPECT_FALSE(fs::exists(torrent / "outer_extracted/src/inner_extracted"));
}

TEST_F(ArchiveExtraction, SingleFileTorrent) {
  makeSource(work / "src");
  // Here the torrent is one file lying directly in the save folder, so the fixture's torrent
  // folder is removed.
  fs::remove_all(torrent);
  run({"zip", "-qr", (save / "Show").string(), "src"}, work);  // zip names it Show.zip
  // The torrent name is the archive's own file name, and the extraction folder is expected beside
  // it in the save folder.
  X::autoExtractArchivesBlocking(save, "Show.zip", {save / "Show.zip"}, false, *log.logger());
  EXPECT_EQ(treeOf(save / "Show_extracted/src"), treeOf(work / "src"));
}

// Builds archives whose entries would write or link outside their folder, plus two unreadable
// ones, and expects a refusal with an exact reason for each. Link entries in the ZIP are made by
// storing the Unix symlink mode in the upper half of external_attr with the link target as
// content.
TEST_F(ArchiveExtraction, HostileArchivesAreBlockedWithTheirReason) {
  python(
      "import zipfile,tarfile,io,sys\n"
      "def z(name, entries, link=False):\n"
      "  with zipfile.ZipFile(name,'w') as f:\n"
      "    for e in entries:\n"
      "      i=zipfile.ZipInfo(e)\n"
      "      if link: i.external_attr=(0o120777<<16); i.create_system=3\n"
      "      f.writestr(i, '/etc/passwd' if link else 'x')\n"
      "def t(name, members):\n"
      "  with tarfile.open(name,'w:gz') as f:\n"
      "    for m,data in members: f.addfile(m, io.BytesIO(data) if data is not None else None)\n"
      "def reg(n):\n"
      "  i=tarfile.TarInfo(n); i.size=1; return (i,b'x')\n"
      "def lnk(n,target,kind):\n"
      "  i=tarfile.TarInfo(n); i.type=kind; i.linkname=target; return (i,None)\n"
      "z('dots.zip',['ok.txt','../evil.sh'])\n"
      "z('drive.zip',['C:\\\\boot.ini'])\n"
      "z('back.zip',['a\\\\..\\\\..\\\\b'])\n"
      "z('link.zip',['l'],link=True)\n"
      "t('abs.tar.gz',[reg('/tmp/zarn-abs')])\n"
      "t('dots.tar.gz',[reg('ok'),reg('a/../../x')])\n"
      "t('sym.tar.gz',[lnk('s','/etc',tarfile.SYMTYPE),reg('s/x')])\n"
      "t('hard.tar.gz',[reg('a'),lnk('h','/etc/passwd',tarfile.LNKTYPE)])\n",
      work);
  // Works only while the work folder holds nothing but archives, because copy_file() throws on a
  // directory. That is why the "s" folder is created afterwards.
  for (const auto& e : fs::directory_iterator(work)) fs::copy_file(e.path(), torrent / e.path().filename());
  fs::create_directories(work / "s");
  fs::create_symlink("/etc", work / "s/esc");
  // -snl makes 7zz store the link itself; without it the archive would hold what the link points
  // to.
  run({"7zz", "a", "-bd", "-snl", (torrent / "link.7z").string(), "s"}, work);
  // The suffix is enough for these two to be picked up, so they are refused only when their
  // contents are inspected.
  writeFile(torrent / "broken.zip", "not an archive");
  writeFile(torrent / "broken.rar", "Rar!not really");

  extract();
  const std::map<std::string, std::string> reasons = {
      {"dots.zip", "ZIP contains unsafe path traversal entry"},
      {"drive.zip", "ZIP contains unsafe path traversal entry"},
      {"back.zip", "ZIP contains unsafe path traversal entry"},
      {"link.zip", "ZIP contains symlink entry"},
      {"abs.tar.gz", "TAR contains unsafe path traversal entry"},
      {"dots.tar.gz", "TAR contains unsafe path traversal entry"},
      {"sym.tar.gz", "TAR contains symlink or hardlink entry"},
      {"hard.tar.gz", "TAR contains symlink or hardlink entry"},
      {"link.7z", "7Z contains link entry"},
      {"broken.zip", "Unable to inspect ZIP entries"},
      {"broken.rar", "Unable to inspect RAR archive"},
  };
  auto lines = log.lines();
  for (const auto& [name, reason] : reasons) {
    auto line = "WARN security Auto-Unarchive blocked unsafe archive '" + name + "': " + reason;
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A blocked archive must not leave even an empty extraction folder behind.
    EXPECT_FALSE(fs::exists(torrent / X::extractedFolderName(name))) << name;
  }
  // The lines above were each found, so an equal count means that nothing else was logged: no
  // second message for an archive and no success line.
  EXPECT_EQ(lines.size(), reasons.size());
  // This path is outside the scratch directory, so a file of that name already on the machine
  // would also fail the test.
  EXPECT_FALSE(fs::exists("/tmp/zarn-abs"));
  expectNothingOutside();
}

TEST_F(ArchiveExtraction, UnsafeTorrentNameIsSkipped) {
  // The file lists are empty, so the only thing that can be reported is the torrent name.
  // "../outside" joined to the save folder would lead to the fixture's existing outside folder.
  X::autoExtractArchivesBlocking(save, "..", {}, false, *log.logger());
  X::autoExtractArchivesBlocking(save, "../outside", {}, false, *log.logger());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN security Auto-Unarchive skipped unsafe torrent path '..'",
                                                   "WARN security Auto-Unarchive skipped unsafe torrent path "
                                                   "'../outside'"}));
}

TEST_F(ArchiveExtraction, ModesAreMaskedAndOwnersIgnored) {
  python(
      "import tarfile,io\n"
      "with tarfile.open('m.tar','w') as f:\n"
      "  for n,mode in (('suid',0o4755),('sgid',0o2755),('sticky',0o1777),('plain',0o640)):\n"
      "    i=tarfile.TarInfo(n); i.size=2; i.mode=mode; i.uid=4242; i.gid=4242; f.addfile(i, io.BytesIO(b'ok'))\n",
      work);
  fs::copy_file(work / "m.tar", torrent / "m.tar");
  extract();
  // Only the nine permission bits survive: 04755 and 02755 become 0755, and 01777 becomes 0777.
  // The full 0777 also means that a usual umask such as 022 must not reduce the mode. 0640 has no
  // special bits and stays as it is.
  const std::map<std::string, mode_t> modes = {{"suid", 0755}, {"sgid", 0755}, {"sticky", 0777}, {"plain", 0640}};
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat((torrent / "m_extracted" / name).c_str(), &st), 0) << name;
    // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison; 0777 would
    // hide them.
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
    // The archive claims owner 4242, but the file must belong to the user running the extraction.
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
  }
}

// What is already where an archive's folder would go is left as it is, and the archive
// goes into a fresh folder beside it: a link out, a folder holding a link out, a
// folder of the user's files.
TEST_F(ArchiveExtraction, WhatIsAlreadyAtTheDestinationIsLeftAlone) {
  // The entry "sub/x.txt" is chosen to collide: in b_extracted "sub" is a link out, and in
  // c_extracted the same file already exists.
  writeFile(work / "src/sub/x.txt", "payload");
  for (const char* name : {"a.tar", "b.tar", "c.tar"})
    run({"bsdtar", "-cf", (torrent / name).string(), "-C", (work / "src").string(), "sub"}, work);
  fs::create_symlink(outside, torrent / "a_extracted");
  fs::create_directories(torrent / "b_extracted");
  fs::create_symlink(outside, torrent / "b_extracted/sub");
  writeFile(torrent / "c_extracted/sub/x.txt", "the user's own");
  // With both "c_extracted" and "c_extracted 2" taken, the next free name is "c_extracted 3";
  // numbering starts at 2.
  writeFile(torrent / "c_extracted 2/keep.txt", "also the user's");
  const auto before = treeOf(torrent);
  extract(true);
  expectNothingOutside();
  EXPECT_TRUE(fs::is_symlink(torrent / "a_extracted"));
  EXPECT_TRUE(fs::is_symlink(torrent / "b_extracted/sub"));
  EXPECT_EQ(readFile(torrent / "c_extracted/sub/x.txt"), "the user's own");
  EXPECT_EQ(readFile(torrent / "c_extracted 2/keep.txt"), "also the user's");
  for (const char* folder : {"a_extracted 2", "b_extracted 2", "c_extracted 3"})
    EXPECT_EQ(readFile(torrent / folder / "sub/x.txt"), "payload") << folder;
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO plugin Auto-Unarchive extracted c.tar -> c_extracted 3"),
            lines.end());
}

// Stopped (here as on a disk with less than the reserve free), the extraction removes
// only the folder it made: one of that name that was there before keeps its files.
TEST_F(ArchiveExtraction, AStopRemovesOnlyTheFolderItMade) {
  writeFile(work / "src/f", "data");
  run({"zip", "-qr", (torrent / "x.zip").string(), "src"}, work);
  // Occupies the plain folder name, so the extraction makes "x_extracted 2", the name the log line
  // must mention.
  writeFile(torrent / "x_extracted/keep.txt", "kept");
  X::ExtractionLimits limits;
  // No disk has this much free, so the byte limit becomes 0 and the four bytes of "data" already
  // exceed it.
  limits.freeSpaceReserve = UINT64_MAX;
  extract(true, limits);
  EXPECT_EQ(readFile(torrent / "x_extracted/keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(torrent / "x_extracted 2"));
  // Deletion was requested, but it applies only after a finished extraction, so a stopped archive
  // is kept.
  EXPECT_TRUE(fs::exists(torrent / "x.zip"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARN security Auto-Unarchive stopped 'x.zip' (more than 0 bytes) and removed x_extracted 2");
}

// A torrent "Documents" saved where the user's own Documents folder already holds
// archives: bench/plugin-exec, given the .torrent, extracts and deletes only the archive
// the torrent wrote and checks; the user's archives stay as they were, unextracted.
TEST_F(ArchiveExtraction, OnlyTheTorrentsOwnArchivesAreExtracted) {
  if (!test::haveProgram("mktorrent")) GTEST_SKIP() << "mktorrent missing";
  writeFile(work / "src/f", "data");
  const auto made = work / "Documents";
  writeFile(made / "readme.txt", "read me");
  run({"zip", "-qr", (made / "x.zip").string(), "src"}, work);
  // The torrent is made before the user's archives are added, and from a separate copy, so its
  // file table holds only readme.txt and x.zip.
  run({"mktorrent", "-l", "15", "-o", (work / "documents.torrent").string(), made.string()}, work);
  const auto home = tmp / "home";
  fs::create_directories(home);
  // Copies the files unchanged, so the data in the home folder still matches the hashes in the
  // torrent.
  run({"cp", "-a", made.string(), home.string() + "/"}, work);
  run({"zip", "-qr", (home / "Documents/taxes2023.zip").string(), "src"}, work);
  fs::create_directories(home / "Documents/old");
  run({"zip", "-qr", (home / "Documents/old/backup.zip").string(), "src"}, work);
  auto result = test::runProgram({ZARN_PLUGIN_EXEC_TOOL, "extract", "--dir", home.string(), "--name", "Documents",
                                  "--torrent", (work / "documents.torrent").string(), "--delete"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // The whole output is compared, so a message about either of the user's archives would fail
  // here.
  EXPECT_EQ(result.output, "INFO plugin Auto-Unarchive extracted x.zip -> x_extracted\n");
  EXPECT_EQ(readFile(home / "Documents/x_extracted/src/f"), "data");
  EXPECT_FALSE(fs::exists(home / "Documents/x.zip"));
  EXPECT_TRUE(fs::exists(home / "Documents/taxes2023.zip"));
  EXPECT_TRUE(fs::exists(home / "Documents/old/backup.zip"));
  EXPECT_FALSE(fs::exists(home / "Documents/taxes2023_extracted"));
  EXPECT_FALSE(fs::exists(home / "Documents/old/backup_extracted"));
}

// A tar file is a header, the data and two 512-byte zero blocks. The header announces 2 GiB, which
// 32 chunks of 64 MiB supply, and the last stream adds the 1024 closing bytes. It works because
// bzip2 readers treat concatenated streams as one.
TEST_F(ArchiveExtraction, BombIsStoppedAndItsFolderRemoved) {
  // 2 GiB of zeros in about 3 KB: concatenated bzip2 streams of one 64 MiB block.
  python(
      "import bz2,tarfile\n"
      "ti=tarfile.TarInfo('bomb.bin'); ti.size=2<<30\n"
      "chunk=bz2.compress(b'\\0'*(64<<20),9)\n"
      "with open('bomb.tar.bz2','wb') as f:\n"
      "  f.write(bz2.compress(ti.tobuf(format=tarfile.GNU_FORMAT)))\n"
      "  for i in range(32): f.write(chunk)\n"
      "  f.write(bz2.compress(b'\\0'*1024))\n",
      work);
  ASSERT_LT(fs::file_size(work / "bomb.tar.bz2"), 1u << 20);
  fs::copy_file(work / "bomb.tar.bz2", torrent / "bomb.tar.bz2");
  X::ExtractionLimits limits;
  // An archive of a few KB earns little from its size, so this minimum is the limit in force: 32
  // MiB against 2 GiB of output.
  limits.minimumByteAllowance = 32 << 20;
  extract(true, limits);
  EXPECT_FALSE(fs::exists(torrent / "bomb_extracted"));
  EXPECT_TRUE(fs::exists(torrent / "bomb.tar.bz2"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN security Auto-Unarchive stopped 'bomb.tar.bz2'")) << lines[0];
}

TEST_F(ArchiveExtraction, SparseEntriesCountWithTheirHoles) {
  // 3 KB of tar naming a 2 GiB file that is one hole.
  auto big = work / "big";
  // Closing the new stream leaves an empty file; resize_file() then extends it to 2 GiB without
  // writing data, which makes it one hole.
  std::ofstream(big).close();
  fs::resize_file(big, std::uint64_t{2} << 30);
  run({"bsdtar", "-cf", (torrent / "sparse.tar").string(), "big"}, work);
  // Confirms that the hole was stored as a hole. A tar with 2 GiB of real zeros would not test the
  // sparse case.
  ASSERT_LT(fs::file_size(torrent / "sparse.tar"), 1u << 20);
  X::ExtractionLimits limits;
  limits.minimumByteAllowance = 32 << 20;
  // Almost no data would be written, so the stop can only come from counting the file's full 2 GiB
  // length against the 32 MiB limit.
  extract(false, limits);
  EXPECT_FALSE(fs::exists(torrent / "sparse_extracted"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN security Auto-Unarchive stopped 'sparse.tar'")) << lines[0];
}

TEST_F(ArchiveExtraction, EntryCountLimit) {
  // Thirty one-byte files stay far below any byte limit, so only the entry limit of 10 can stop
  // this archive.
  for (int i = 0; i < 30; ++i) writeFile(work / "many" / std::to_string(i), "x");
  run({"zip", "-qr", (torrent / "many.zip").string(), "many"}, work);
  X::ExtractionLimits limits;
  limits.maxEntries = 10;
  extract(false, limits);
  EXPECT_FALSE(fs::exists(torrent / "many_extracted"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("more than 10 entries"), std::string::npos) << lines[0];
}

TEST_F(ArchiveExtraction, AnExtractionPastItsTimeCountsAsFailed) {
  writeFile(work / "src/f", "data");
  run({"zip", "-qr", (torrent / "slow.zip").string(), "src"}, work);
  X::ExtractionLimits limits;
  // Zero seconds means that the time is already up when the extraction begins.
  limits.timeout = std::chrono::seconds(0);
  extract(true, limits);
  EXPECT_TRUE(fs::exists(torrent / "slow.zip"));  // kept: nothing was extracted
  // Unlike a stop for size or entry count, running out of time leaves the folder in place and logs
  // nothing.
  EXPECT_TRUE(fs::is_directory(torrent / "slow_extracted"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ArchiveExtraction, PurgeKeepsInnerLinksAndDeletesEscapingOnes) {
  auto dir = tmp / "folder";
  writeFile(dir / "real.txt", "r");
  writeFile(dir / "sub/other.txt", "o");
  fs::create_symlink("real.txt", dir / "inner");
  // A relative target is resolved from the link's own folder: this one leads to folder/real.txt
  // and stays inside, while "../../outside" from the same place leaves the folder.
  fs::create_symlink("../real.txt", dir / "sub/up-inner");
  fs::create_symlink("/etc/passwd", dir / "sub/system");
  fs::create_symlink("../../outside", dir / "sub/escape");
  X::purgeEscapingSymlinks(dir, *log.logger());
  EXPECT_TRUE(fs::is_symlink(dir / "inner"));
  EXPECT_TRUE(fs::is_symlink(dir / "sub/up-inner"));
  // symlink_status() looks at the link itself. A plain exists() follows it, so a link left behind
  // with a missing target would pass for deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sub/system")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sub/escape")));
  auto lines = log.lines();
  // Purging follows directory order, which is unspecified, so the lines are sorted before
  // comparison. They carry only the link's file name, not its path.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"WARN security Auto-Unarchive purged escaping symlink: escape",
                                             "WARN security Auto-Unarchive purged escaping symlink: system"}));
}

TEST_F(ArchiveExtraction, AsyncFormRunsOnTheBlockingPool) {
  writeFile(work / "src/f", "data");
  run({"zip", "-qr", (torrent / "z.zip").string(), "src"}, work);
  // The checks below rely on runAwaitable() returning after the extraction has finished. The file
  // list is given directly here, and the logger is passed as the pointer itself, where the
  // blocking form takes a reference.
  test::runAwaitable(test::sharedTestContext(),
                     X::autoExtractArchives(save, "Show", {torrent / "z.zip"}, true, log.logger()));
  EXPECT_EQ(readFile(torrent / "z_extracted/src/f"), "data");
  EXPECT_FALSE(fs::exists(torrent / "z.zip"));
}

}  // namespace
}  // namespace zarn
