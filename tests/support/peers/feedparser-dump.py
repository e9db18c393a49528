#!/usr/bin/python3
# Reads a feed file with feedparser and prints one JSON object per entry and line:
# title, link, the enclosure links, id and date text, as an independent reading of the same bytes.
import json
import sys

import feedparser

feed = feedparser.parse(sys.argv[1])
for entry in feed.entries:
    print(json.dumps({
        "title": entry.get("title", ""),
        "link": entry.get("link", ""),
        "enclosures": [e.get("href", "") for e in entry.get("enclosures", [])],
        "id": entry.get("id", ""),
        "published": entry.get("published", ""),
    }, ensure_ascii=False))
print(json.dumps({"bozo": bool(feed.bozo), "count": len(feed.entries)}))
