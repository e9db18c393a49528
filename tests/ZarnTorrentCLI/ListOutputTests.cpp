/*
 * Proves that the list JSON written piece by piece is byte for byte what a JSON tree of the same
 * records would print, and that terminal text loses its control characters. Each record takes two
 * paths: treeDocument builds a whole Json value and prints it through writeJSON, while
 * directDocument turns the records into listing entries and collects what writeListJSON hands to
 * its callback. No expected JSON is spelled out, so a change to the row's keys or to the escaping
 * has to be made on both paths. The terminal text test stands apart and compares against literal
 * strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

namespace zarn::test {
namespace {

// The row as a JSON tree, the way the list was printed before it was written directly.
Json treeRow(const PersistedTorrentRecord& r) {
  Json row{{"id", r.id},
           {"infoHashHex", r.infoHashHex},
           {"name", r.displayName},
           {"status", rawValue(r.status)},
           {"category", rawValue(r.category)},
           {"saveDirectoryPath", r.saveDirectoryPath},
           {"downloadedBytes", r.totalDownloadedBytes},
           {"uploadedBytes", r.totalUploadedBytes},
           {"isSequential", r.isSequential}};
  // Presence is tested, not the value: a limit of 0 still gets its key, and an absent one leaves
  // the key out instead of printing null.
  if (r.downloadLimitBytesPerSec) row["downloadLimitBytesPerSec"] = *r.downloadLimitBytesPerSec;
  if (r.uploadLimitBytesPerSec) row["uploadLimitBytesPerSec"] = *r.uploadLimitBytesPerSec;
  if (r.lastError) row["lastError"] = *r.lastError;
  return row;
}

std::string treeDocument(const std::vector<const PersistedTorrentRecord*>& rows, const std::string& summary) {
  // Made an array explicitly, because a default Json is null and an empty list would then print
  // null instead of [].
  Json torrents = Json::array();
  for (const auto* r : rows) torrents.push_back(treeRow(*r));
  return writeJSON(Json{{"count", rows.size()}, {"summary", summary}, {"torrents", torrents}}) + "\n";
}

// The rows as a listing holds them: views of the records.
struct ListingRows {
  // The pointers are taken in a second loop, once entries has stopped growing; a push_back that
  // reallocates would leave earlier pointers dangling.
  explicit ListingRows(const std::vector<const PersistedTorrentRecord*>& records) {
    for (const auto* r : records) entries.push_back(QueueListingEntry::of(*r));
    for (const auto& entry : entries) rows.push_back(&entry);
  }
  // Owns what rows points at. A copy of this struct would have rows still pointing into the
  // source's entries.
  std::vector<QueueListingEntry> entries;
  std::vector<const QueueListingEntry*> rows;
};

std::string directDocument(const std::vector<const PersistedTorrentRecord*>& records, const std::string& summary) {
  std::string out;
  // The temporary ListingRows lives until the end of this full expression, so its rows stay valid
  // for the whole call. Each piece is copied at once and need not outlive the callback.
  ZarnTorrentCLI::writeListJSON(ListingRows(records).rows, summary, [&](std::string_view piece) { out.append(piece); });
  return out;
}

PersistedTorrentRecord named(std::string name) {
  PersistedTorrentRecord r;
  r.id = "6F1B6A3E-0000-4000-8000-000000000001";
  r.infoHashHex = "0123456789abcdef0123456789abcdef01234567";
  r.displayName = std::move(name);
  r.saveDirectoryPath = "/srv/downloads";
  return r;
}

TEST(ListOutput, WrittenDirectlyAsTheTreeWriterWouldWriteIt) {
  std::string everyControl;
  // Appended one by one, since the first of these 32 characters is NUL, where a string made from a
  // plain literal would end.
  for (int c = 0; c < 0x20; ++c) everyControl.push_back(static_cast<char>(c));
  static constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  static constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

  struct Case {
    const char* what;
    PersistedTorrentRecord record;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", named("Debian 12 netinst")});
  cases.push_back({"quotes, backslashes, slashes", named(R"(a "quoted" \ back\slash / and //)")});
  cases.push_back({"every C0 control, NUL first", named(everyControl + "end")});
  // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
  // and the "b" is one.
  cases.push_back({"DEL, C1, line separators", named("a\x7F" "b\u0085c\u2028d\u2029e")});
  cases.push_back({"emoji and scripts", named("\U0001F600 \u65E5\u672C \u0627\u0644\u0639")});
  // In turn: two bytes UTF-8 never uses, an overlong NUL, a lone continuation byte, an encoded
  // surrogate (U+D800) and a value past U+10FFFF. Both writers have to let them through unchanged.
  cases.push_back({"malformed UTF-8 passes as bytes", named("\xFF\xFE \xC0\x80 \x80 \xED\xA0\x80 \xF4\x90\x80\x80")});
  cases.push_back({"empty fields", [] {
                     auto r = named("");
                     r.id.clear();
                     r.infoHashHex.clear();
                     r.saveDirectoryPath.clear();
                     return r;
                   }()});
  cases.push_back({"hostile path and hash", [] {
                     auto r = named("n");
                     r.saveDirectoryPath = "/tmp/\"x\"/\n/\\";
                     r.infoHashHex = "</script>\x01";
                     return r;
                   }()});
  cases.push_back({"download limit only", [] {
                     auto r = named("d");
                     r.downloadLimitBytesPerSec = 1000;
                     return r;
                   }()});
  cases.push_back({"upload limit only, zero", [] {
                     auto r = named("u");
                     r.uploadLimitBytesPerSec = 0;
                     return r;
                   }()});
  // The minimum has no positive counterpart in 64 bits, so a writer that negates before printing
  // digits would go wrong here.
  cases.push_back({"both limits, extremes", [] {
                     auto r = named("b");
                     r.downloadLimitBytesPerSec = kMax;
                     r.uploadLimitBytesPerSec = kMin;
                     return r;
                   }()});
  cases.push_back({"a saved error with controls and quotes", [] {
                     auto r = named("e");
                     r.status = TorrentStatus::error;
                     r.lastError = "No space left on device: \"/tmp/x\"\n\x1f\u2028";
                     return r;
                   }()});
  cases.push_back({"sequential, extreme totals", [] {
                     auto r = named("s");
                     r.isSequential = true;
                     r.totalDownloadedBytes = kMax;
                     r.totalUploadedBytes = -1;
                     return r;
                   }()});
  for (auto status : {TorrentStatus::queued, TorrentStatus::checking, TorrentStatus::fetchingMetadata,
                      TorrentStatus::downloading, TorrentStatus::seeding, TorrentStatus::paused,
                      TorrentStatus::completed, TorrentStatus::error}) {
    auto r = named("status");
    r.status = status;
    cases.push_back({"each status", r});
  }
  for (auto category : {TorrentCategory::general, TorrentCategory::linuxISO, TorrentCategory::movies,
                        TorrentCategory::music, TorrentCategory::software, TorrentCategory::documents,
                        TorrentCategory::games}) {
    auto r = named("category");
    r.category = category;
    cases.push_back({"each category", r});
  }

  const std::string summary = "Listed 1 torrent(s) matching status 'a\"/\\\x01'.";
  std::vector<const PersistedTorrentRecord*> all;
  // The pointers collected here lead into cases, which must not grow from this point on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    all.push_back(&c.record);
    const std::vector<const PersistedTorrentRecord*> one{&c.record};
    EXPECT_EQ(directDocument(one, summary), treeDocument(one, summary));
  }
  // No rows, all of them, and enough to be written in several pieces.
  EXPECT_EQ(directDocument({}, "Listed 0 torrent(s)."), treeDocument({}, "Listed 0 torrent(s)."));
  EXPECT_EQ(directDocument(all, summary), treeDocument(all, summary));
  std::vector<const PersistedTorrentRecord*> many;
  // 13 hand-made cases, 8 statuses and 7 categories make 28 records; 400 rounds give 11200 rows.
  for (int i = 0; i < 400; ++i) many.insert(many.end(), all.begin(), all.end());
  std::size_t pieces = 0;
  std::string out;
  ZarnTorrentCLI::writeListJSON(ListingRows(many).rows, summary, [&](std::string_view piece) {
    ++pieces;
    out.append(piece);
  });
  // Without this the comparison below could pass on output handed over in one piece, leaving the
  // joins between pieces untested.
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(out, treeDocument(many, summary));
}

// A C1 control is two bytes in UTF-8 (C2 80 to C2 9F) and becomes one U+FFFD, not two. In
// "\xC2\xC2\x85" the first C2 starts no valid pair and stays, then C2 85 is replaced as a whole.
// Tab and line feed are kept, carriage return is not.
TEST(ListOutput, TerminalTextReplacesEachControlOnce) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {std::string("nul\0end", 7), "nul\uFFFDend"},
      {"\x1B[2Jclear", "\uFFFD[2Jclear"},
      {"del\x7F", "del\uFFFD"},
      {"c1 \u0085 and \u009B", "c1 \uFFFD and \uFFFD"},
      {"not c1: \u00B7 \u00A0", "not c1: \u00B7 \u00A0"},
      {"lone lead at the end \xC2", "lone lead at the end \xC2"},
      {"\xC2\xC2\x85", "\xC2\uFFFD"},
      {"\r\n", "\uFFFD\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The text already in the string shows that the function appends and leaves what was there
    // alone.
    std::string out = "kept:";
    ZarnTorrentCLI::appendTerminalSafe(out, c.in);
    EXPECT_EQ(out, "kept:" + c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace zarn::test
