/*
 * Exercises the installing, upgrading, exporting and removing of plug-in packages on real folders,
 * real archives and a local web server, and then runs the generated script templates. Helpers
 * build the sources: manifestJSON() writes manifests, makeFolder() lays out folders and
 * pythonZip() makes archives with freely chosen entry names. Refusals follow one pattern: take a
 * snapshot() of the plug-ins folder, try the install, check the error's kind and text, and compare
 * the folder with the snapshot. Limits are tested as pairs, with the largest accepted size next to
 * the smallest refused one, so the arithmetic in those cases must stay exact. The remote tests
 * share one server for the suite but get a new plug-ins folder each.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Plugins/NoFollowTree.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "tests/ZarnTorrentCore/support/PluginExecutorFixtures.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The arguments are pasted in without escaping, so a caller writes them as JSON text:
// "auto-unarchive\\n" in C++ becomes the JSON escape \n and decodes to an id that ends in a
// newline. An empty extra also drops the comma before it, which keeps the object valid.
std::string manifestJSON(const std::string& id, const std::string& kind = "trackerList",
                         const std::string& extra = R"("trackers": ["udp://127.0.0.1:6969/announce"])") {
  return R"({"id": ")" + id + R"(", "name": "Test )" + id + R"(", "version": "1.0", "author": "tests",
  "category": "tracker", "descriptionEN": "d", "kind": ")" + kind + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}
// The scriptFile is the search.py that makeFolder() writes when withScript is set. Without that
// flag the manifest names a script that does not exist, which one refusal case uses on purpose.
std::string scriptManifestJSON(const std::string& id) {
  return manifestJSON(id, "scriptSearch", R"("scriptFile": "search.py", "runtime": "python3")");
}

// Everything under a folder as relative path → contents ("/" for folders, "-> x" for links).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // A folder that does not exist gives an empty map, because the error code ends the loop before
  // it starts. A plug-ins folder never created therefore compares equal to an empty one.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto rel = it->path().lexically_relative(folder).string();
    // Links are tested first, since is_directory() looks at a link's target and would record a
    // link to a folder as a plain folder.
    if (it->is_symlink()) files[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) files[rel] = "/";
    else files[rel] = readFile(it->path());
  }
  return files;
}

// Compares value(), the bare text, and not the description with its prefix. Only PluginSDKError is
// caught; another exception type escapes and fails the test.
void expectError(const std::function<void()>& action, PluginSDKError::Kind kind, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const PluginSDKError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    EXPECT_EQ(error.value(), message);
  }
}

void run(const std::vector<std::string>& argv) {
  auto result = test::runProgram(argv);
  // A failed assertion in a helper returns from the helper only: the test is marked as failed, but
  // its next lines still run.
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
}

// A zip written by python3's zipfile: `body` runs with `z` open for writing.
void pythonZip(const fs::path& archive, const std::string& body) {
  fs::create_directories(archive.parent_path());
  // The body is Python source placed between opening and closing the archive. writestr() takes the
  // entry name as given, so names such as "/etc/evil" or "p/../../evil" reach the installer
  // unchanged.
  run({"/usr/bin/python3", "-c",
       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body + "\nz.close()\n",
       archive.string()});
}

mode_t permissions(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself and not at a link's target. The mask drops the file type and
  // keeps the permission bits together with the set-id and sticky bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PluginPackages : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Lies one level below "home", so that a staging folder created beside it has a parent of its
  // own in which expectUntouched() can look for leftovers.
  fs::path plugins = dir / "home" / "plugins";
  fs::path sources = dir / "sources";

  // A plug-in folder with a manifest and, for a script kind, its script.
  fs::path makeFolder(const std::string& name, const std::string& manifest, bool withScript = false) {
    auto folder = sources / name;
    writeFile(folder / "plugin.json", manifest);
    // Written without execute permission on purpose: the mode 0755 found after an install can then
    // come only from the installer.
    if (withScript) writeFile(folder / "search.py", "print('{}')\n", 0644);
    return folder;
  }
  // Nothing of a refused install is left: the plug-ins folder as before, no staging.
  void expectUntouched(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(snapshot(plugins), before);
    // Needs the parent folder to exist, since this iterator throws otherwise. The tests that call
    // this create the plug-ins folder or install something first.
    for (const auto& entry : fs::directory_iterator(plugins.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".ZarnPluginStage-")) << entry.path();
    }
  }
};

TEST_F(PluginPackages, ReservedIDsAreTheBuiltInCatalogue) {
  const auto& ids = PluginPackageManager::reservedBuiltInIDs();
  // A changed count means that the built-in catalogue changed and that this number has to follow;
  // the names below are a sample.
  EXPECT_EQ(ids.size(), 17u);
  for (const char* id : {"vpn-shield", "torznab-indexer", "search-official-linux-mirrors", "webhook-notifier"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
}

TEST_F(PluginPackages, EveryLocalSourceKindInstalls) {
  // A folder, with its script marked executable on the way in.
  auto folder = makeFolder("folder-src", scriptManifestJSON("script-one"), true);
  // A file in a sub-folder shows that the whole tree is copied, not just the manifest and the
  // script.
  writeFile(folder / "lib" / "helper.py", "x = 1\n");
  auto result = PluginPackageManager::installPlugin(folder, plugins);
  EXPECT_EQ(result.installedFolder, plugins / "script-one");
  EXPECT_FALSE(result.wasUpgrade);
  EXPECT_TRUE(result.requiresTrustApproval);
  EXPECT_EQ(result.manifest.id, "script-one");
  EXPECT_EQ(permissions(plugins / "script-one" / "search.py"), 0755u);
  EXPECT_EQ(readFile(plugins / "script-one" / "lib" / "helper.py"), "x = 1\n");
  EXPECT_TRUE(fs::exists(folder / "search.py"));  // the source stays

  // A manifest file in any letter case stands for its folder; a tracker pack keeps its modes.
  auto tracker = makeFolder("tracker-src", "");
  fs::remove(tracker / "plugin.json");
  writeFile(tracker / "PLUGIN.JSON", manifestJSON("tracker-one"));
  writeFile(tracker / "notes.txt", "n", 0600);
  // The lookup of "plugin.json" is exact, so the copy needs the canonical name too.
  writeFile(tracker / "plugin.json", manifestJSON("tracker-one"));
  result = PluginPackageManager::installPlugin(tracker / "PLUGIN.JSON", plugins);
  EXPECT_EQ(result.installedFolder, plugins / "tracker-one");
  EXPECT_FALSE(result.requiresTrustApproval);
  // The mode 0600 survives, and no execute bit is added, since this kind of plug-in has no script.
  EXPECT_EQ(permissions(plugins / "tracker-one" / "notes.txt"), 0600u);

  // A nova3 search plug-in gets a wrapper manifest.
  writeFile(sources / "my_engine.py",
            "from novaprinter import prettyPrinter\nclass my_engine:\n  name = 'My Engine'\n"
            "  def search(self, what, cat='all'): pass\n");
  // The file has both marks that the refusal message for Python files names, a search() method and
  // prettyPrinter. The id is "qbit-" followed by the file name without its extension.
  result = PluginPackageManager::installPlugin(sources / "my_engine.py", plugins);
  EXPECT_EQ(result.manifest.id, "qbit-my_engine");
  EXPECT_EQ(result.manifest.runtime, PluginRuntimeKind::qbittorrentPy);
  EXPECT_TRUE(result.requiresTrustApproval);
  EXPECT_EQ(permissions(plugins / "qbit-my_engine" / "my_engine.py"), 0755u);
  // Decodes the file that was written and compares it with the returned manifest, so the two
  // cannot drift apart.
  auto written = ExternalPluginManifest::decode(std::string_view(readFile(plugins / "qbit-my_engine" / "plugin.json")));
  EXPECT_EQ(written, result.manifest);

  // Archives from zip (files in one folder beside "__MACOSX") and from bsdtar (files at the top).
  auto zipped = makeFolder("zipped/pack", manifestJSON("zip-one"));
  // Gives the archive a second top-level folder with a file whose name ends in plugin.json.
  // Neither may keep "pack" from being recognised as the package's folder.
  writeFile(sources / "zipped" / "__MACOSX" / "pack" / "._plugin.json", "resource fork");
  run({"/bin/sh", "-c", "cd '" + (sources / "zipped").string() + "' && zip -qr ../one.zip pack __MACOSX"});
  EXPECT_EQ(PluginPackageManager::installPlugin(sources / "one.zip", plugins).installedFolder, plugins / "zip-one");
  makeFolder("tarred", manifestJSON("tar-one"));
  // The capitals check that the extension is recognised in any letter case. With "." as the source
  // the entries have no enclosing folder.
  run({"bsdtar", "--format", "zip", "-cf", (sources / "two.ZARNPLUGIN").string(), "-C", (sources / "tarred").string(),
       "."});
  EXPECT_EQ(PluginPackageManager::installPlugin(sources / "two.ZARNPLUGIN", plugins).installedFolder,
            plugins / "tar-one");
  (void)zipped;
}

TEST_F(PluginPackages, RefusedSourcesNameTheirReason) {
  createDirectories(plugins);
  writeFile(plugins / "kept" / "plugin.json", manifestJSON("kept"));
  const auto before = snapshot(plugins);
  // The extension is in capitals here, while the message shows it in lower case.
  writeFile(sources / "notes.TXT", "x");
  writeFile(sources / "plain.py", "print('hello')\n");
  auto reserved = makeFolder("reserved", manifestJSON("vpn-shield"));
  // A trailing blank, or the newline in the next folder, must not turn a reserved id into a free
  // one. The error carries the trimmed id.
  auto reservedSpaced = makeFolder("reserved-spaced", manifestJSON("vpn-shield "));
  auto reservedNewline = makeFolder("reserved-newline", manifestJSON("auto-unarchive\\n"));
  // makeFolder() is called without its script flag, so the manifest points at a search.py that is
  // not there.
  auto missingScript = makeFolder("missing-script", scriptManifestJSON("no-script"));
  auto broken = makeFolder("broken", "{\"id\": 3}");
  auto invalid = makeFolder("invalid", manifestJSON("x"));
  auto empty = sources / "empty";
  fs::create_directories(empty);
  using Kind = PluginSDKError::Kind;
  struct Case {
    fs::path source;
    Kind kind;
    // Empty when the text is not compared and only the error's kind counts, as for the missing
    // script.
    std::string message;
  };
  const Case cases[] = {
      {sources / "absent", Kind::installFailed, "Source path does not exist: absent"},
      {sources / "notes.TXT", Kind::installFailed,
       "Unsupported file '.txt'. Select a .zarnplugin, .zip, qBittorrent .py plugin, plugin folder, or plugin.json."},
      {sources / "plain.py", Kind::installFailed,
       "Python file 'plain.py' is not a valid qBittorrent search plugin (missing def search() + prettyPrinter)."},
      {reserved, Kind::reservedPluginID, "vpn-shield"},
      {reservedSpaced, Kind::reservedPluginID, "vpn-shield"},
      {reservedNewline, Kind::reservedPluginID, "auto-unarchive"},
      {missingScript, Kind::executionFailed, ""},
      {empty, Kind::invalidManifest, "No plugin.json found inside package."},
      {invalid, Kind::invalidManifest, "Plugin 'id' must be 2\u201364 characters long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      PluginPackageManager::installPlugin(c.source, plugins);
      ADD_FAILURE() << "installed";
    } catch (const PluginSDKError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      if (!c.message.empty()) {
        EXPECT_EQ(error.value(), c.message);
      }
    }
    // Run after each case and not once at the end, so that a leftover is reported with the source
    // that caused it.
    expectUntouched(before);
  }
  // A manifest that does not decode carries the decoder's text.
  try {
    PluginPackageManager::installPlugin(broken, plugins);
    ADD_FAILURE() << "installed";
  } catch (const PluginSDKError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidManifest);
    EXPECT_TRUE(error.errorDescription().starts_with("Invalid plugin.json: ")) << error.what();
    // The decoder's wording is not pinned down; it only has to name the key that was wrong.
    EXPECT_NE(error.value().find("id"), std::string::npos) << error.value();
  }
  expectUntouched(before);

  // White space around an id that is not reserved is no part of its folder's name.
  const auto spaced = PluginPackageManager::installPlugin(makeFolder("spaced", manifestJSON(" spaced-id\\n")), plugins);
  EXPECT_EQ(spaced.manifest.id, "spaced-id");
  EXPECT_EQ(spaced.installedFolder, plugins / "spaced-id");
  EXPECT_TRUE(fs::exists(plugins / "spaced-id" / "plugin.json"));
}

// A pipe or a link to an endless device picked as the package is refused at once:
// no open that waits for a writer, no read without end.
TEST_F(PluginPackages, PipesAndDevicesPickedAsPackagesAreRefusedAtOnce) {
  createDirectories(plugins);
  const auto before = snapshot(plugins);
  fs::create_directories(sources);
  std::vector<fs::path> fifos;
  for (const auto* name : {"pipe.zip", "pipe.zarnplugin", "pipe.py"}) {
    fifos.push_back(sources / name);
    // Opening a FIFO for reading normally blocks until a writer appears, and nobody writes here,
    // so a plain open would hang.
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
  }
  std::vector<fs::path> picked = fifos;
  for (const auto* name : {"zero.zip", "zero.py"}) {
    // Reading /dev/zero never reaches an end, so a reader that waits for end of file would not
    // return.
    fs::create_symlink("/dev/zero", sources / name);
    picked.push_back(sources / name);
  }
  for (const auto& source : picked) {
    SCOPED_TRACE(source.filename().string());
    // Runs the install under a time limit, which turns a hang into an ordinary failure of the
    // expectation below.
    const bool ended = test::finishesWithin(
        [&] {
          try {
            PluginPackageManager::installPlugin(source, plugins);
            ADD_FAILURE() << "installed";
          } catch (const PluginSDKError& error) {
            // The extension decides which route refuses the source: a .py file is turned down as
            // an install failure, the archive extensions as an unsafe archive.
            const auto kind = source.extension() == ".py" ? PluginSDKError::Kind::installFailed
                                                          : PluginSDKError::Kind::unsafeArchive;
            EXPECT_EQ(error.kind(), kind) << error.what();
          }
        },
        std::chrono::seconds(30), fifos);
    EXPECT_TRUE(ended);
    expectUntouched(before);
  }
}

TEST_F(PluginPackages, HostileFoldersAreRefused) {
  createDirectories(plugins);
  const auto before = snapshot(plugins);
  // The message names only the last part of the path: the link at sub/etc is reported as 'etc'.
  const auto linkMessage = [](const std::string& name) {
    return "Symbolic links are not permitted inside third-party plugin bundles ('" + name + "').";
  };
  // A link pointing inside the folder is refused as well as one leaving it.
  auto inner = makeFolder("inner-link", manifestJSON("inner-link"));
  fs::create_symlink("plugin.json", inner / "alias.json");
  expectError([&] { PluginPackageManager::installPlugin(inner, plugins); }, PluginSDKError::Kind::unsafeArchive,
              linkMessage("alias.json"));
  auto outer = makeFolder("outer-link", manifestJSON("outer-link"));
  fs::create_directories(outer / "sub");
  fs::create_symlink("/etc", outer / "sub" / "etc");
  expectError([&] { PluginPackageManager::installPlugin(outer, plugins); }, PluginSDKError::Kind::unsafeArchive,
              linkMessage("etc"));
  // A linked root, and a plugin.json that is itself a link.
  auto real = makeFolder("real", manifestJSON("real-one"));
  // The folder behind the link is valid and would install by its own path, so the refusal can only
  // be about the link.
  fs::create_directory_symlink(real, sources / "linked-root");
  expectError([&] { PluginPackageManager::installPlugin(sources / "linked-root", plugins); },
              PluginSDKError::Kind::unsafeArchive, linkMessage("linked-root"));
  fs::create_directories(sources / "linked-manifest");
  fs::create_symlink("/etc/passwd", sources / "linked-manifest" / "plugin.json");
  expectError([&] { PluginPackageManager::installPlugin(sources / "linked-manifest" / "plugin.json", plugins); },
              PluginSDKError::Kind::unsafeArchive, linkMessage("plugin.json"));
  // 25 MiB of files pass, one byte more does not; 200 items pass, 201 do not.
  auto big = makeFolder("big", manifestJSON("big-one"));
  const auto manifestSize = fs::file_size(big / "plugin.json");
  // 26,214,400 is 25 times 1024 times 1024. The manifest counts towards the limit, so the blob
  // fills exactly what it leaves; the single byte written next goes over.
  writeFile(big / "blob", std::string(26'214'400 - manifestSize, 'b'));
  EXPECT_NO_THROW(PluginPackageManager::installPlugin(big, plugins));
  writeFile(big / "one-more", "!");
  expectError([&] { PluginPackageManager::installPlugin(big, plugins); }, PluginSDKError::Kind::unsafeArchive,
              "Plugin bundle exceeds 25 MiB safety limit.");
  auto many = makeFolder("many", manifestJSON("many-one"));
  // 199 files and plugin.json make the 200 items that are allowed, and f199 is the 201st. The
  // files are empty, so the size limit cannot be the cause.
  for (int i = 0; i < 199; ++i) writeFile(many / ("f" + std::to_string(i)), "");
  EXPECT_NO_THROW(PluginPackageManager::installPlugin(many, plugins));
  writeFile(many / "f199", "");
  expectError([&] { PluginPackageManager::installPlugin(many, plugins); }, PluginSDKError::Kind::unsafeArchive,
              "Plugin bundle exceeds 200 files.");
  // The two accepted installs have to go before the folder can equal the snapshot taken at the
  // start.
  fs::remove_all(plugins / "big-one");
  fs::remove_all(plugins / "many-one");
  expectUntouched(before);
}

TEST_F(PluginPackages, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  createDirectories(plugins);
  writeFile(plugins / "kept" / "plugin.json", manifestJSON("kept"));
  const auto before = snapshot(plugins);
  // Most bodies begin with this valid plug-in, so that the entry added after it is what gets
  // refused. The "deep" body leaves it out, because there the misplaced manifest is the point.
  const std::string manifest = "z.writestr('p/plugin.json', '''" + manifestJSON("hostile") + "''')\n";
  using Kind = PluginSDKError::Kind;
  struct Case {
    const char* name;
    std::string body;
    Kind kind;
    std::string message;
  };
  // A name containing a newline is judged line by line, so 'p/ok\n../evil' is reported as
  // '../evil'. The size limit counts unpacked bytes: the zeros compress to very little but unpack
  // to 26,214,401. For the link, system 3 marks a Unix entry, whose mode sits in the upper 16
  // bits; 0o120777 is a symbolic link. The "folders" archive has only 101 entries, but each of its
  // 100 paths brings 2 folders and a file, far more than 200 items.
  const Case cases[] = {
      {"absolute", manifest + "z.writestr('/etc/evil', 'x')", Kind::unsafeArchive,
       "Disallowed archive entry path: '/etc/evil'."},
      {"home", manifest + "z.writestr('~/evil', 'x')", Kind::unsafeArchive, "Disallowed archive entry path: '~/evil'."},
      // The unpacker reads a backslash as a folder separator, so it is judged as one.
      {"backslash", manifest + "z.writestr('p\\\\..\\\\evil', 'x')", Kind::unsafeArchive,
       "Path traversal ('..') detected in archive entry: 'p/../evil'."},
      {"traversal", manifest + "z.writestr('p/../../evil', 'x')", Kind::unsafeArchive,
       "Path traversal ('..') detected in archive entry: 'p/../../evil'."},
      {"newline", manifest + "z.writestr('p/ok\\n../evil', 'x')", Kind::unsafeArchive,
       "Path traversal ('..') detected in archive entry: '../evil'."},
      {"too-many", manifest + "for i in range(200): z.writestr('p/f%d' % i, '')", Kind::unsafeArchive,
       "Archive contains too many files (201 > 200)."},
      {"bomb", manifest + "z.writestr('p/zeros', b'\\0' * (26214400 + 1))", Kind::unsafeArchive,
       "Plugin bundle exceeds 25 MiB safety limit."},
      {"link", manifest +
                   "i = zipfile.ZipInfo('p/passwd'); i.create_system = 3; i.external_attr = (0o120777 << 16)\n"
                   "z.writestr(i, '/etc/passwd')",
       Kind::unsafeArchive, "Symbolic links are not permitted inside third-party plugin bundles ('passwd')."},
      {"two-roots", manifest + "z.writestr('q/plugin.json', '{}')", Kind::invalidManifest,
       "Archive does not contain a top-level plugin.json."},
      {"deep", "z.writestr('a/b/plugin.json', '{}')", Kind::invalidManifest,
       "Archive does not contain a top-level plugin.json."},
      // One entry 25,000 folders deep, and folders that the entries' paths make.
      {"nested", manifest + "z.writestr('p/' + 'd/' * 25000 + 'f', 'x')", Kind::unsafeArchive,
       "Plugin bundle exceeds 200 files."},
      {"folders", manifest + "for i in range(100): z.writestr('p/%d/a/f' % i, '')", Kind::unsafeArchive,
       "Plugin bundle exceeds 200 files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = sources / (std::string(c.name) + ".zarnplugin");
    fs::create_directories(sources);
    pythonZip(archive, c.body);
    // Kind and text are both compared, which shows that the intended rule fired and not another
    // one that happens to refuse the same archive.
    expectError([&] { PluginPackageManager::installPlugin(archive, plugins); }, c.kind, c.message);
    expectUntouched(before);
    // These are places where an entry climbing out of its folder could land, so an escape is
    // noticed even outside the plug-ins folder.
    EXPECT_FALSE(fs::exists(dir / "evil") || fs::exists(dir / "home" / "evil") || fs::exists(sources / "evil"));
  }
  // Not a zip at all, and a zip made by zip -y holding a link.
  writeFile(sources / "garbage.zip", "PK\x03\x04 not really");
  // The file starts with the signature of a zip entry, so a check of the first bytes alone would
  // let it through.
  expectError([&] { PluginPackageManager::installPlugin(sources / "garbage.zip", plugins); }, Kind::unsafeArchive,
              "Invalid or corrupted zip/.zarnplugin archive.");
  auto linked = makeFolder("zip-y/pack", manifestJSON("zip-y"));
  fs::create_symlink("/etc/hostname", linked / "host");
  // The y option stores the link as a link; without it zip would pack the contents of the file it
  // points to.
  run({"/bin/sh", "-c", "cd '" + (sources / "zip-y").string() + "' && zip -qry ../linked.zip pack"});
  expectError([&] { PluginPackageManager::installPlugin(sources / "linked.zip", plugins); }, Kind::unsafeArchive,
              "Symbolic links are not permitted inside third-party plugin bundles ('host').");
  expectUntouched(before);
}

// A tree far deeper than the open-file limit is removed all the same: the removal
// keeps one folder open at a time.
TEST(NoFollowTreeRemoval, RemovesTreesDeeperThanTheOpenFileLimit) {
  test::TempDir dir;
  // Chosen well above the lowered descriptor limit, so a removal that kept one folder open per
  // level would run out. The full path also grows to about 6,000 characters, beyond the 4,096 that
  // Linux accepts in one call.
  constexpr int kDepth = 3000;
  {
    // The tree is built with calls relative to the current folder, since its lower levels cannot
    // be named by a single path. Each assignment replaces the descriptor of the level above.
    FileDescriptor current(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::mkdirat(current.get(), "tree", 0700), 0);
    current = NoFollowTree::openNoFollow(current.get(), "tree", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth && current; ++i) {
      FileDescriptor(::openat(current.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::mkdirat(current.get(), "d", 0700), 0);
      // Every level has a file and an empty folder beside the one that leads down, so following a
      // single chain to the bottom does not empty the tree.
      ASSERT_EQ(::mkdirat(current.get(), "e", 0700), 0);
      current = NoFollowTree::openNoFollow(current.get(), "d", O_RDONLY | O_DIRECTORY);
    }
    // The loop also ends when an open fails; this confirms that the full depth was reached.
    ASSERT_TRUE(current);
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
  // soft limit again afterwards.
  lowered.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  {
    FileDescriptor parent(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Takes an open parent and a name, so the removal needs no path longer than one component.
    NoFollowTree::removeTreeAt(parent.get(), "tree");
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST_F(PluginPackages, ArchiveEdgesThatPass) {
  const std::string manifest = "z.writestr('p/plugin.json', '''" + manifestJSON("edge-one") + "''')\n";
  // Exactly 200 entries, a name merely starting with "..", and exactly 25 MiB of files.
  pythonZip(sources / "edge.zip", manifest + "z.writestr('p/..hidden', 'h')\n"
                                             "for i in range(197): z.writestr('p/f%d' % i, '')\n"
                                             "z.writestr('p/zeros', b'\\0' * (26214400 - len(z.read('p/plugin.json')) - 1))");
  // The entries are plugin.json, ..hidden, 197 empty files and zeros, 200 in all. The sizes are
  // chosen likewise: zeros has 26,214,400 bytes less the manifest and less the one byte of
  // ..hidden.
  auto result = PluginPackageManager::installPlugin(sources / "edge.zip", plugins);
  // Only a path component that is exactly ".." is a step upwards; a longer name that begins with
  // two dots is an ordinary file.
  EXPECT_EQ(readFile(plugins / "edge-one" / "..hidden"), "h");
  // The added 1 is the single byte in ..hidden, the only other file that is not empty.
  EXPECT_EQ(fs::file_size(plugins / "edge-one" / "zeros") + fs::file_size(plugins / "edge-one" / "plugin.json") + 1,
            26'214'400u);
  EXPECT_FALSE(result.wasUpgrade);
}

TEST_F(PluginPackages, UpgradeReplacesAndAFailedUpgradeKeepsTheOldOne) {
  auto v1 = makeFolder("v1", manifestJSON("same-id", "trackerList", R"("trackers": ["udp://a:1/announce"])"));
  // A file that the second version lacks: if the upgrade copied over the old folder instead of
  // replacing it, this one would remain.
  writeFile(v1 / "only-in-v1", "1");
  PluginPackageManager::installPlugin(v1, plugins);
  auto v2 = makeFolder("v2", manifestJSON("same-id", "trackerList", R"("trackers": ["udp://b:1/announce"])"));
  auto result = PluginPackageManager::installPlugin(v2, plugins);
  EXPECT_TRUE(result.wasUpgrade);
  EXPECT_FALSE(fs::exists(plugins / "same-id" / "only-in-v1"));
  EXPECT_NE(readFile(plugins / "same-id" / "plugin.json").find("udp://b:1"), std::string::npos);

  const auto before = snapshot(plugins);
  auto bad = makeFolder("v3", manifestJSON("same-id"));
  // Makes the third version unacceptable although its id and manifest are fine, so the failure
  // strikes an upgrade of an installed plug-in.
  fs::create_symlink("/etc", bad / "etc");
  EXPECT_THROW(PluginPackageManager::installPlugin(bad, plugins), PluginSDKError);
  expectUntouched(before);

  // A link squatting on the id is moved aside, never followed.
  fs::remove_all(plugins / "same-id");
  auto victim = dir / "victim";
  writeFile(victim / "precious", "p");
  fs::create_directory_symlink(victim, plugins / "same-id");
  result = PluginPackageManager::installPlugin(v2, plugins);
  // Whatever occupies the name counts as an earlier version, even a link.
  EXPECT_TRUE(result.wasUpgrade);
  EXPECT_FALSE(fs::is_symlink(plugins / "same-id"));
  // Shows that neither the move nor the later clean-up reached through the link into its target.
  EXPECT_EQ(readFile(victim / "precious"), "p");
}

TEST_F(PluginPackages, ExportThenReinstallGivesTheSameFiles) {
  auto folder = makeFolder("exported-src", scriptManifestJSON("round-trip"), true);
  writeFile(folder / "data" / "table.csv", "a,b\n");
  // Snapshots list folders too, so the comparison after the reinstall fails if the archive drops
  // an empty one.
  fs::create_directories(folder / "empty-dir");
  auto installed = PluginPackageManager::installPlugin(folder, plugins);
  // A link slipped into the installed folder is left out of the archive.
  fs::create_symlink("/etc/passwd", installed.installedFolder / "passwd");
  // A target without an extension gets .zarnplugin appended, and the missing "out" folder is
  // created on the way.
  auto archive = PluginPackageManager::exportPlugin(installed.installedFolder, installed.manifest, dir / "out" / "rt");
  EXPECT_EQ(archive, dir / "out" / "rt.zarnplugin");
  auto listing = test::runProgram({"zipinfo", "-1", archive.string()});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  // The entries lie in a folder named after the plug-in's id, not after the archive "rt".
  EXPECT_NE(listing.output.find("round-trip/plugin.json\n"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("passwd"), std::string::npos);
  EXPECT_EQ(test::runProgram({"unzip", "-tq", archive.string()}).exitCode, 0);
  EXPECT_TRUE(PluginPackageManager::isZipContainingPluginManifest(archive));

  // The link was never packed, so it has to leave the original too before the two trees can be
  // equal.
  fs::remove(installed.installedFolder / "passwd");
  const auto exported = snapshot(installed.installedFolder);
  auto other = dir / "other-plugins";
  auto again = PluginPackageManager::installPlugin(archive, other);
  EXPECT_EQ(snapshot(again.installedFolder), exported);
  // The execute permission is checked on its own, since snapshot() records contents but no modes.
  EXPECT_EQ(permissions(again.installedFolder / "search.py"), 0755u);

  // A zip extension in any case is kept; an existing archive is replaced.
  auto upper = PluginPackageManager::exportPlugin(installed.installedFolder, installed.manifest, dir / "out" / "X.ZIP");
  EXPECT_EQ(upper, dir / "out" / "X.ZIP");
  EXPECT_NO_THROW(PluginPackageManager::exportPlugin(installed.installedFolder, installed.manifest, upper));
  expectError([&] { PluginPackageManager::exportPlugin(dir / "nowhere", installed.manifest, dir / "out" / "n"); },
              PluginSDKError::Kind::installFailed, "Failed to package .zarnplugin archive.");
  // The refused export had no earlier archive to keep, so nothing at all may stand under the
  // target name.
  EXPECT_FALSE(fs::exists(dir / "out" / "n.zarnplugin"));
  // A failed export over an earlier archive leaves that archive in place.
  expectError([&] { PluginPackageManager::exportPlugin(dir / "nowhere", installed.manifest, upper); },
              PluginSDKError::Kind::installFailed, "Failed to package .zarnplugin archive.");
  EXPECT_TRUE(PluginPackageManager::isZipContainingPluginManifest(upper));
}

TEST_F(PluginPackages, UninstallRemovesOnlyDirectChildren) {
  auto folder = makeFolder("u", manifestJSON("to-remove"));
  writeFile(folder / "sub" / "f", "x");
  auto installed = PluginPackageManager::installPlugin(folder, plugins).installedFolder;
  const std::string refusal = "Refusing to delete path outside ZarnTorrent plugins directory.";
  using Kind = PluginSDKError::Kind;
  // Refused are the plug-ins folder itself, something deeper than a direct child, a folder
  // elsewhere and the parent reached through "..". Being somewhere below the plug-ins folder is
  // therefore not enough.
  expectError([&] { PluginPackageManager::uninstallPlugin(plugins, plugins); }, Kind::unsafeArchive, refusal);
  expectError([&] { PluginPackageManager::uninstallPlugin(installed / "sub", plugins); }, Kind::unsafeArchive,
              refusal);
  expectError([&] { PluginPackageManager::uninstallPlugin(sources / "u", plugins); }, Kind::unsafeArchive, refusal);
  expectError([&] { PluginPackageManager::uninstallPlugin(plugins / "..", plugins); }, Kind::unsafeArchive, refusal);
  EXPECT_TRUE(fs::exists(installed / "sub" / "f"));
  // The path is tidied before it is judged: "x" does not exist, yet "x/../to-remove/" is accepted
  // as the direct child to-remove, trailing slash included.
  PluginPackageManager::uninstallPlugin(plugins / "x" / ".." / "to-remove" / "", plugins);
  EXPECT_FALSE(fs::exists(installed));

  // A link in the plug-ins folder goes; what it points to stays.
  auto victim = dir / "victim";
  writeFile(victim / "precious", "p");
  fs::create_directory_symlink(victim, plugins / "link");
  PluginPackageManager::uninstallPlugin(plugins / "link", plugins);
  // symlink_status looks at the link itself; fs::exists() on the plain path would answer for its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugins / "link")));
  EXPECT_EQ(readFile(victim / "precious"), "p");
  // The plug-ins folder reached through a link of its own still works.
  fs::create_directory_symlink(plugins, dir / "plugins-link");
  writeFile(plugins / "again" / "plugin.json", "{}");
  PluginPackageManager::uninstallPlugin(dir / "plugins-link" / "again", plugins);
  EXPECT_FALSE(fs::exists(plugins / "again"));
  // This path passes the check on its location and fails only when nothing is found there, hence a
  // std::system_error and not a PluginSDKError.
  EXPECT_THROW(PluginPackageManager::uninstallPlugin(plugins / "gone", plugins), std::system_error);
}

TEST_F(PluginPackages, RecognisesPluginArchives) {
  fs::create_directories(sources);
  struct Case {
    const char* file;
    std::string body;
    bool expected;
  };
  // The manifest's name matches in any letter case, at the top or one folder down, but not two.
  // One under __MACOSX does not count, and the extension must be that of a plug-in archive: the
  // .jar holds a manifest and is still refused.
  const Case cases[] = {
      {"top.zip", "z.writestr('plugin.json', '{}')", true},
      {"down.zarnplugin", "z.writestr('x/Plugin.JSON', '{}')", true},
      {"deep.zip", "z.writestr('x/y/plugin.json', '{}')", false},
      {"mac.zip", "z.writestr('__MACOSX/plugin.json', '{}')", false},
      {"none.zip", "z.writestr('x/readme', '')", false},
      {"other.jar", "z.writestr('plugin.json', '{}')", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    pythonZip(sources / c.file, c.body);
    EXPECT_EQ(PluginPackageManager::isZipContainingPluginManifest(sources / c.file), c.expected);
  }
  writeFile(sources / "junk.zip", "not a zip");
  // Junk and missing files are answered with false and not with an exception, so a caller can ask
  // about any path.
  EXPECT_FALSE(PluginPackageManager::isZipContainingPluginManifest(sources / "junk.zip"));
  EXPECT_FALSE(PluginPackageManager::isZipContainingPluginManifest(sources / "absent.zip"));
}

// Packages served by nginx over plain http.
class RemotePluginPackages : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. It puts the files in place and then starts the
  // server, and the tests only fetch from it.
  static void SetUpTestSuite() {
    const auto& root = web_.root();
    pythonZip(root / "tracker.zarnplugin", "z.writestr('tracker/plugin.json', '''" + manifestJSON("remote-tracker") +
                                               "''')");
    pythonZip(root / "script.zip", "z.writestr('plugin.json', '''" + scriptManifestJSON("remote-script") +
                                       "''')\nz.writestr('search.py', 'print(1)')");
    writeFile(root / "empty.zarnplugin", "");
    // Exactly the largest download allowed; the next file is one byte longer. Neither is a zip, so
    // the message tells whether the size check or the archive check refused it.
    writeFile(root / "exact.zarnplugin", std::string(PluginPackageManager::kMaxDownloadBytes, 'x'));
    writeFile(root / "over.zarnplugin", std::string(PluginPackageManager::kMaxDownloadBytes + 1, 'x'));
    // The redirect leads to the script package, so a test can ask for a URL that does not itself
    // name the archive.
    web_.start("location = /moved { return 302 /script.zip; }");
  }
  static void TearDownTestSuite() { web_.stop(); }

  // Hashes the file that is being served, so the expected value follows whatever bytes python
  // wrote.
  static std::string hashOf(const std::string& name) { return ZarnChecksum::sha256(web_.root() / name); }
  PluginInstallResult install(const std::string& path, std::optional<std::string> sha256 = std::nullopt) {
    return test::await(PluginPackageManager::installPluginFromRemoteURL(web_.url(path), std::move(sha256), plugins,
                                                                        std::nullopt));
  }

  static inline test::SuiteNginx web_;
  test::TempDir dir;
  // Not created in advance: installing has to make it, and a download that is refused may leave it
  // missing.
  fs::path plugins = dir / "plugins";
};

TEST_F(RemotePluginPackages, ATrackerPackInstallsOverHTTP) {
  // A hash made only of white space is no hash.
  auto result = install("/tracker.zarnplugin", " \n\t");
  EXPECT_EQ(result.installedFolder, plugins / "remote-tracker");
  EXPECT_FALSE(result.requiresTrustApproval);
  // The expected hash is accepted in capitals and with white space around it. This is the second
  // install of the same id, hence an upgrade.
  result = install("/tracker.zarnplugin", "  " + asciiUppercased(hashOf("tracker.zarnplugin")) + "\n");
  EXPECT_TRUE(result.wasUpgrade);
  // Nothing of the download is left in the temporary folder.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ZarnPluginDownload-")) << entry.path();
  }
}

TEST_F(RemotePluginPackages, AScriptOverPlainHTTPNeedsItsHash) {
  expectError([&] { install("/script.zip"); }, PluginSDKError::Kind::installFailed,
              "Script plugins must be downloaded over https:// or checked against an expected SHA-256.");
  EXPECT_FALSE(fs::exists(plugins / "remote-script"));
  // Judged on the final URL after a redirect too.
  expectError([&] { install("/moved"); }, PluginSDKError::Kind::installFailed,
              "Script plugins must be downloaded over https:// or checked against an expected SHA-256.");
  const auto wrong = std::string(64, 'a');
  const auto right = hashOf("script.zip");
  // A given but wrong hash is an unsafe archive, while the missing one above was an install
  // failure. The message shows the first 12 digits of both hashes.
  expectError([&] { install("/script.zip", wrong); }, PluginSDKError::Kind::unsafeArchive,
              "SHA-256 mismatch for downloaded package (expected aaaaaaaaaaaa\u2026, got " + right.substr(0, 12) +
                  "\u2026).");
  EXPECT_FALSE(fs::exists(plugins / "remote-script"));
  // With the matching hash the script package installs over plain http, even through the redirect.
  auto result = install("/moved", right);
  EXPECT_TRUE(result.requiresTrustApproval);
  EXPECT_EQ(permissions(plugins / "remote-script" / "search.py"), 0755u);
}

TEST_F(RemotePluginPackages, RefusedDownloadsNameTheirReason) {
  using Kind = PluginSDKError::Kind;
  struct Case {
    std::string url;
    Kind kind;
    std::string message;
  };
  const std::string badURL = "Enter a valid https:// or http:// URL pointing to a .zarnplugin or .zip file.";
  const std::string size = "Downloaded archive is empty or exceeds the 15 MiB safety limit.";
  // Bad URLs, an HTTP error and a bad size share one kind and differ only in their text. The
  // exact-size case also has blanks around its URL, which must be ignored.
  const Case cases[] = {
      {"ftp://127.0.0.1/x.zip", Kind::installFailed, badURL},
      {"not a url", Kind::installFailed, badURL},
      {"", Kind::installFailed, badURL},
      {web_.url("/absent.zip"), Kind::installFailed, "Download failed with HTTP 404."},
      {web_.url("/empty.zarnplugin"), Kind::installFailed, size},
      {web_.url("/over.zarnplugin"), Kind::installFailed, size},
      // Exactly 15 MiB passes the size test and fails only as an archive.
      {"  " + web_.url("/exact.zarnplugin") + "\n", Kind::unsafeArchive, "Invalid or corrupted zip/.zarnplugin archive."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    expectError(
        [&] {
          test::await(PluginPackageManager::installPluginFromRemoteURL(c.url, std::nullopt, plugins, std::nullopt));
        },
        c.kind, c.message);
  }
  // The folder may not exist at all after refused downloads; if it does, it has to be empty.
  EXPECT_TRUE(!fs::exists(plugins) || fs::is_empty(plugins));
}

// The script templates answer through the runner once their script is approved.
TEST(PluginTemplateRuns, ScriptTemplatesAnswerThroughTheRunnerOnceApproved) {
  test::TempDir dir;
  for (auto kind : {PluginTemplateKind::pythonSearch, PluginTemplateKind::shellAutomation}) {
    auto generated = PluginPackageManager::generateTemplate(kind, dir.path());
    SCOPED_TRACE(generated.manifest.id);
    // Without an approved hash the runner must refuse, even though the template was generated a
    // moment before by the same program.
    auto refused = test::await(PluginScriptRunner::runTest(generated.manifest, generated.folderURL, std::nullopt, {},
                                                           {}, std::nullopt));
    EXPECT_FALSE(refused.success);
    // Approval is nothing more than the hash of the script's current bytes, handed to the runner
    // with each call.
    const auto approved = PluginScriptRunner::scriptSHA256(generated.manifest, generated.folderURL);
    auto ready = test::await(PluginScriptRunner::runTest(generated.manifest, generated.folderURL, approved,
                                                         {{"tagPrefix", "T"}}, {}, std::nullopt));
    EXPECT_TRUE(ready.success) << ready.summary;
    EXPECT_TRUE(ready.latencyMs.has_value());
    // The runner adds the latency to the script's own message.
    EXPECT_TRUE(ready.summary.starts_with(kind == PluginTemplateKind::pythonSearch
                                              ? "Python Search Template ready (prefix=T) ("
                                              : "Bash automation hook ready ("))
        << ready.summary;
  }
  auto python = PluginPackageManager::generateTemplate(PluginTemplateKind::pythonSearch, dir.path());
  // The hash is taken from the folder generated just above, so it fits the script that this search
  // runs.
  auto rows = test::await(PluginScriptRunner::runSearch(
      python.manifest, python.folderURL, PluginScriptRunner::scriptSHA256(python.manifest, python.folderURL), "debian",
      std::nullopt, 10, {}, {}, std::nullopt));
  ASSERT_EQ(rows.size(), 1u);
  // The query comes back in brackets at the end of the title. No tagPrefix is passed this time, so
  // the tag is PySDK and not the T used in the test run above.
  EXPECT_EQ(rows[0].title(), "[PySDK] Ubuntu 24.04.2 LTS Desktop AMD64 ISO (debian)");
  EXPECT_EQ(rows[0].sourceID(), "plugin-community-python-search");
}

}  // namespace
}  // namespace zarn
