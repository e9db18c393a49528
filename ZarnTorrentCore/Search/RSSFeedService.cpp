/*
 * Downloads an RSS or Atom feed, turns its XML events into torrent entries and tests entries
 * against a rule's patterns. fetchAndParse checks the address, the HTTP status and the body size,
 * then hands the body to parse, which runs one FeedXMLDelegate over it. The delegate collects the
 * text of the open entry in its current fields and decides at the entry's end tag whether to keep
 * it. matchesRule works apart from this on a finished entry, through ICU regular expressions with
 * a time and a stack limit.
 */
#include "ZarnTorrentCore/Search/RSSFeedService.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

namespace zarn {
namespace {

// overLimit is kept apart from noMatch because matchesRule must refuse an entry in that case for
// the exclude pattern too, where a plain miss would let the entry through.
enum class PatternResult { match, noMatch, overLimit };


// Case-insensitive containment by full case folding, so "STRASSE" finds "straße".
bool containsFolded(const icu::UnicodeString& title, const icu::UnicodeString& needle) {
  // foldCase changes the string it is called on, so both arguments are copied first.
  icu::UnicodeString haystack(title);
  icu::UnicodeString folded(needle);
  return haystack.foldCase(U_FOLD_CASE_DEFAULT).indexOf(folded.foldCase(U_FOLD_CASE_DEFAULT)) >= 0;
}

// Searches the title for the trimmed pattern; a pattern ICU rejects is plain text.
PatternResult searchPattern(const std::string& pattern, const icu::UnicodeString& title) {
  const auto text = icu::UnicodeString::fromUTF8(pattern);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, parseError, status));
  // A pattern such as "[1080p", with its bracket left open, does not compile and is looked up
  // literally, so users can type plain text that is not valid regex syntax.
  if (U_FAILURE(status) || !compiled) return containsFolded(title, text) ? PatternResult::match : PatternResult::noMatch;

  // The matcher refers to both the compiled pattern and the title without copying them. Both must
  // outlive it, which the declaration order here and the caller's reference ensure.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(title, status));
  if (U_FAILURE(status) || !matcher) return PatternResult::overLimit;
  // A catastrophic pattern must not hang the feed pass.
  matcher->setTimeLimit(RSSFeedService::patternTimeLimit, status);
  matcher->setStackLimit(RSSFeedService::patternStackLimitBytes, status);
  if (U_FAILURE(status)) return PatternResult::overLimit;
  const bool found = matcher->find(status);
  // ICU reports a spent time or stack limit through status, not through the return value, so
  // status has to be read before found means anything.
  if (U_FAILURE(status)) return PatternResult::overLimit;
  return found ? PatternResult::match : PatternResult::noMatch;
}

void logOverLimit(ZarnAppLogger* logger, std::string_view which, const std::string& pattern) {
  if (!logger) return;
  logger->warn("RSS " + std::string(which) + " pattern ran out of its match limits: " + pattern, "rss");
}

}  // namespace

// Names are lower-cased once here, so "pubDate" and "pubdate" reach the same branch in characters.
// The start of an entry resets the collected fields, or an entry without a guid or size would
// inherit the previous one's.
void RSSFeedService::FeedXMLDelegate::startElement(std::string_view name, const XMLAttributes& attributes) {
  currentElement_ = unicodeLowercased(name);
  if (currentElement_ == "item" || currentElement_ == "entry") {
    insideItem_ = true;
    currentTitle_.clear();
    currentLink_.clear();
    currentEnclosureURL_.clear();
    currentPubDate_.clear();
    currentGuid_.clear();
    currentEnclosureSize_.reset();
    return;
  }
  // Outside an entry the same tag names describe the feed itself, such as the channel's own title
  // and link, and must not be collected.
  if (!insideItem_) return;
  if (currentElement_ == "enclosure") {
    // A later enclosure replaces an earlier one.
    if (const auto url = attributes.value("url"); !url.empty()) currentEnclosureURL_ = url;
    // A length that is zero, negative or unreadable is not stored, so a placeholder of 0 does not
    // pass for a real size.
    if (auto length = parseDecimalInteger<std::int64_t>(attributes.value("length")); length && *length > 0)
      currentEnclosureSize_ = length;
    return;
  }
  if (currentElement_ == "link") {
    const auto href = attributes.value("href");
    // An RSS link has no href and carries its address as element text, which characters collects;
    // the code below serves Atom links.
    if (href.empty()) return;
    const std::string h = unicodeLowercased(href);
    const std::string t = unicodeLowercased(attributes.value("type"));
    // An Atom link that points to a torrent is treated like an enclosure, so it wins over a page
    // link in finishItem wherever it stands in the entry. Of the other links the first one is
    // kept.
    if (h.starts_with("magnet:") || h.ends_with(".torrent") || t.find("bittorrent") != std::string::npos) {
      currentEnclosureURL_ = href;
    } else if (currentLink_.empty()) {
      currentLink_ = href;
    }
  }
}

// Text is appended, not assigned, because an XML parser may hand over one element's text in
// several pieces.
void RSSFeedService::FeedXMLDelegate::characters(std::string_view text) {
  if (!insideItem_) return;
  const std::string& e = currentElement_;
  if (e == "title") {
    currentTitle_ += text;
  } else if (e == "link") {
    currentLink_ += text;
  } else if (e == "pubdate" || e == "published" || e == "updated") {
    currentPubDate_ += text;
  } else if (e == "guid" || e == "id") {
    currentGuid_ += text;
  }
}

void RSSFeedService::FeedXMLDelegate::endElement(std::string_view name) {
  const std::string lowered = unicodeLowercased(name);
  if (lowered == "item" || lowered == "entry") finishItem();
}

// Turns the collected fields into an item, or drops them if the title or link is blank or the link
// does not look like a download. An enclosure is preferred to the page link.
void RSSFeedService::FeedXMLDelegate::finishItem() {
  insideItem_ = false;
  std::string title = trimWhitespaceAndNewlines(currentTitle_);
  std::string link = trimWhitespaceAndNewlines(currentEnclosureURL_.empty() ? currentLink_ : currentEnclosureURL_);
  if (title.empty() || link.empty()) return;
  const std::string lowered = unicodeLowercased(link);
  const bool isMagnet = lowered.starts_with("magnet:");
  // The test is a rough one on the text of the link: a path like "/download/42" passes without
  // ".torrent", while "/details/42" is dropped.
  if (!isMagnet && lowered.find(".torrent") == std::string::npos && lowered.find("download") == std::string::npos) return;
  std::string guid = trimWhitespaceAndNewlines(currentGuid_);
  std::string date = trimWhitespaceAndNewlines(currentPubDate_);
  // Without a guid the link doubles as the id, which is why link is copied here and not moved.
  items_.push_back(RSSFeedItem{
      .id = guid.empty() ? link : std::move(guid),
      .title = std::move(title),
      .downloadURL = link,
      .isMagnet = isMagnet,
      .publishedDate = date.empty() ? std::nullopt : std::optional<std::string>(std::move(date)),
      .sizeBytes = currentEnclosureSize_,
      .feedName = feedName_,
  });
}

std::vector<RSSFeedItem> RSSFeedService::parse(ByteView xmlData, const std::string& feedName) {
  FeedXMLDelegate delegate(feedName);
  (void)runXMLEventParser(xmlData, delegate);  // a broken document keeps its completed entries
  return delegate.takeItems();
}

// The parameters are taken by value so that they live in the coroutine's frame across the
// co_await; references could dangle by the time the response arrives.
Task<std::vector<RSSFeedItem>> RSSFeedService::fetchAndParse(std::string feedURLString, std::string feedName,
                                                             std::optional<ActiveProxyConfig> proxy) {
  std::string url = trimWhitespaceAndNewlines(feedURLString);
  // Text that makes no absolute URL is the feed address's own fault, not the HTTP client's.
  if (url.empty() || !URLParts::parse(url)) throw TorrentError::trackerError("Invalid RSS URL: " + feedURLString);
  HTTPRequest request;
  request.url = std::move(url);
  // One byte past the cap tells a feed of exactly the cap from a longer one.
  request.maxBodyBytes = maxFeedBytes + 1;
  request.cutAtBodyLimit = true;
  request.wantsBody = [](long status) { return isSuccessStatus(status); };
  auto response = co_await ProxiedHTTPClient::data(std::move(request), std::move(proxy), fetchTimeout);
  if (!isSuccessStatus(response.statusCode))
    throw TorrentError::trackerError("RSS HTTP " + std::to_string(response.statusCode));
  // The cap is 10 * 1024 * 1024 = 10485760 bytes and the request allows 10485761, so a body of
  // 10485760 passes and one that reaches 10485761 throws here instead of being parsed as a cut
  // feed.
  if (response.body.size() > maxFeedBytes) throw TorrentError::trackerError("RSS feed exceeded size limit");
  co_return parse(response.body, feedName);
}

// A blank pattern sets no condition, so a rule with both blank accepts any entry. With include
// "1080p" and exclude "cam", "Show 1080p" passes and "Show 1080p CAM" does not.
bool RSSFeedService::matchesRule(const RSSFeedItem& item, const RSSFeedRule& rule, ZarnAppLogger* logger) {
  const auto title = icu::UnicodeString::fromUTF8(item.title);
  if (const auto include = trimWhitespaceAndNewlines(rule.includePattern); !include.empty()) {
    const auto result = searchPattern(include, title);
    if (result == PatternResult::overLimit) logOverLimit(logger, "include", include);
    if (result != PatternResult::match) return false;
  }
  if (const auto exclude = trimWhitespaceAndNewlines(rule.excludePattern); !exclude.empty()) {
    const auto result = searchPattern(exclude, title);
    if (result == PatternResult::overLimit) logOverLimit(logger, "exclude", exclude);
    // This compares with noMatch where the include test compares with match: an unfinished search
    // thus rejects the entry on both sides.
    if (result != PatternResult::noMatch) return false;
  }
  return true;
}

}  // namespace zarn
