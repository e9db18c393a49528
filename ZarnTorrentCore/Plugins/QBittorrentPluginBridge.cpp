/*
 * Recognises a qBittorrent search script, describes it, and wraps that description in a plug-in
 * manifest. Inspection reads the file once, checks its text for markers and picks out a name and
 * address without running any Python; the manifest is then built from that result alone. The
 * embedded Python program does the running: it reads a JSON request from standard input, registers
 * its own novaprinter and helpers modules, and only then executes the script, whose imports find
 * them. Rows the script prints through novaprinter are collected and written as one JSON reply.
 */
#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"

#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn::QBittorrentPluginBridge {

namespace fs = std::filesystem;

namespace {

// A search plug-in is one script; anything larger is not one.
constexpr std::size_t kMaxScriptBytes = std::size_t{4} << 20;

// Compares ASCII ranges by hand, so the locale has no influence. The parameter is unsigned so that
// bytes from 0x80 up stay above every range instead of turning negative.
bool isIDCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// "torrent_site" → "Torrent Site": each word's first letter upper case, the rest lower.
std::string capitalisedWords(std::string text) {
  // Starts true so that the first letter of the text is raised as well.
  bool wordStart = true;
  for (auto& c : text) {
    if (c == '_') c = ' ';
    bool space = c == ' ' || c == '\t';
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and pass through unchanged, since
    // changing the case of a single byte could break the character.
    if (!space && static_cast<unsigned char>(c) < 0x80) {
      c = static_cast<char>(wordStart ? std::toupper(static_cast<unsigned char>(c))
                                      : std::tolower(static_cast<unsigned char>(c)));
    }
    // Only a space, a tab or a former underscore opens a new word, so "my-site" becomes "My-site"
    // and not "My-Site".
    wordStart = space;
  }
  return text;
}

// A fixed set instead of std::isspace, which follows the locale and must not be given a negative
// char. Line breaks are included, so skipping space can run on into later lines.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Builds an id of lower-case ASCII letters, digits, ".", "_" and "-", at most 60 characters long.
// "qbit-My Site!" first becomes "qbit-My-Site-", then loses the trailing "-" and ends as
// "qbit-my-site".
std::string sanitizeID(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    auto c = static_cast<unsigned char>(raw[i]);
    // One "-" per Unicode scalar, however many bytes it takes.
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Testing the lead byte is enough: in a multi-byte character it is 0x80 or more, which no id
    // character is, so the whole character yields one "-".
    out += isIDCharacter(c) ? static_cast<char>(c) : '-';
    // The minimum keeps a character cut off at the end of the input from moving the index past the
    // end. A stray continuation byte counts as one character of length 1.
    i += std::min(length, raw.size() - i);
  }
  // Separators at both ends are dropped. Input with no letter or digit, the empty string included,
  // has nothing left and gets a fixed id, so the result is never empty.
  auto first = out.find_first_not_of("-._");
  if (first == std::string::npos) return "qbit-plugin";
  out = out.substr(first, out.find_last_not_of("-._") - first + 1);
  // Everything is ASCII by now, so cutting at 60 bytes cannot split a character.
  return asciiLowercased(out.substr(0, 60));
}

// Finds the first line of the form name = "value" by scanning text, with no Python parser.
// Indentation is ignored, so a class attribute and a top-level variable match alike, and the
// earliest usable one wins. A line that fails a check is passed over and the search goes on with
// the next.
std::optional<std::string> extractPythonStringAttr(std::string_view name, std::string_view text) {
  // An empty name would match at the start of every line.
  if (name.empty()) return std::nullopt;
  // The bound includes text.size() because a text that ends in a line break has an empty last line
  // there; substr accepts that position and returns an empty view.
  for (std::size_t lineStart = 0; lineStart <= text.size();) {
    std::size_t i = lineStart;
    while (i < text.size() && isSpace(text[i])) ++i;
    // This is only a prefix test. The "=" required after optional space is what rejects longer
    // names: with "name", the line names = "x" stops at the "s".
    if (text.substr(i, name.size()) == name) {
      i += name.size();
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        // The value must open with a quote right after the "=" and any space, so a call, a number
        // or a prefixed string such as f"x" is not taken.
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
          auto start = i + 1;
          auto close = text.find_first_of("\"'", start);
          // Accepts 1 to 160 bytes between the quotes. For name = "Torrent Site" the distance is
          // 12 and the text is returned; for name = "" it is 0 and the search continues.
          if (close != std::string_view::npos && close > start && close - start <= 160) {
            return trimWhitespaceAndNewlines(text.substr(start, close - start));
          }
        }
      }
    }
    // Searches from lineStart and not from i, which may already be on a later line after skipping
    // blank ones. Each line start is therefore tried in turn.
    auto next = text.find('\n', lineStart);
    if (next == std::string_view::npos) break;
    lineStart = next + 1;
  }
  return std::nullopt;
}

// Returns a description only if the extension, the read, the encoding and the markers all pass;
// each refusal gives the same empty result, with no reason attached. Nothing in the script is
// executed.
std::optional<DetectedPluginInfo> inspectPythonSearchPlugin(const fs::path& file) {
  if (asciiLowercased(file.extension().string()) != ".py") return std::nullopt;
  // The user's pick: a link is followed, but a pipe, a device or a huge file is no plug-in.
  std::string text;
  // A system error while reading is treated like a file that is not a plug-in, so it does not
  // reach the caller.
  try {
    auto read = readFileIfExists(file, kMaxScriptBytes, FileLinks::follow);
    if (!read) return std::nullopt;
    text = std::move(*read);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The name and address are cut straight out of this text and go on into the manifest, so the
  // encoding is checked before either is taken.
  if (!isValidUTF8(text)) return std::nullopt;
  const auto has = [&](std::string_view marker) { return text.find(marker) != std::string::npos; };
  // Both conditions must hold: a search method and at least one sign of the qBittorrent interface.
  // These are plain substring tests, so a marker inside a comment counts too, while "def search ("
  // with a space does not.
  if (!has("def search(") || !(has("prettyPrinter") || has("novaprinter") || has("supported_categories"))) {
    return std::nullopt;
  }
  const auto base = file.stem().string();
  DetectedPluginInfo info;
  // The id comes from the file name, not from the script's contents, so it stays the same when the
  // script is edited. "My_Site.py" gives "qbit-my_site", and so does "my_site.py" because case is
  // folded.
  info.id = sanitizeID("qbit-" + base);
  // The script's own name is preferred. Without one, the file name is made readable: "my_site"
  // becomes "My Site".
  info.name = extractPythonStringAttr("name", text).value_or(capitalisedWords(base));
  info.homepageURL = extractPythonStringAttr("url", text);
  // Only the last path component is kept, so the description does not record which folder the user
  // picked the file from.
  info.scriptFileName = file.filename().string();
  return info;
}

// Depends on nothing but the description: what inspection found is copied, and the remaining
// values set here are the same for every imported script. It neither reads nor copies the script
// itself.
ExternalPluginManifest makeWrapperManifest(const DetectedPluginInfo& info) {
  ExternalPluginManifest manifest;
  manifest.apiVersion = 2;
  manifest.id = info.id;
  manifest.name = info.name;
  manifest.version = "1.0.0";
  manifest.author = "qBittorrent Plugin";
  manifest.homepageURL = info.homepageURL;
  manifest.category = TorrentPluginCategory::search;
  manifest.descriptionEN =
      "Imported qBittorrent Python search plugin running via ZarnTorrent nova3 compatibility bridge (SHA-256 pinned).";
  manifest.descriptionTR =
      "ZarnTorrent nova3 uyumluluk köprüsü üzerinden çalışan içe aktarılmış qBittorrent Python arama eklentisi "
      "(SHA-256 korumalı).";
  manifest.symbolName = "chevron.left.forwardslash.chevron.right";
  manifest.kind = ExternalPluginKind::scriptSearch;
  // Execute is listed because the plug-in is a Python script to be run, and network because its
  // searches fetch pages through the shim's helpers.
  manifest.permissions = std::vector{PluginPermission::execute, PluginPermission::network};
  // Wrapped scripts declare no settings of their own: the shim takes the query, limit, category
  // and proxy from the request.
  manifest.configFields = std::vector<PluginConfigField>{};
  // A bare file name without a folder, exactly as inspection recorded it.
  manifest.scriptFile = info.scriptFileName;
  // The shim below stands in for the modules such a script imports. It takes the script path as
  // its first argument and, optionally, a second path from which the source is read instead; the
  // first then still serves as the module's file name.
  manifest.runtime = PluginRuntimeKind::qbittorrentPy;
  manifest.defaultCategory = TorrentCategory::general;
  // Longer than the shim's own socket timeout of 12 seconds, so one stalled connection can fail
  // inside the script before this limit is reached. The 12 seconds apply to single socket
  // operations, not to a whole search with several fetches.
  manifest.timeoutSeconds = 15;
  return manifest;
}

// Standard library only; certificates always verified; every fetch capped at
// 5 MiB of text, gzip included; a SOCKS5 proxy resolves host names itself.
const std::string_view pythonShimSource = R"PY(import sys
# The working folder is the plug-in's: no file put there stands in for a module imported here.
sys.path[:] = [entry for entry in sys.path if entry not in ("", ".")]
import base64, gzip, html, inspect, io, json, os, socket, ssl, sys, types, urllib.error, urllib.parse, urllib.request, zlib

sys.dont_write_bytecode = True
MAX_BODY = 5 * 1024 * 1024
TIMEOUT = 12
REAL_STDOUT = sys.stdout


def emit(obj, status):
    REAL_STDOUT.write(json.dumps(obj))
    REAL_STDOUT.flush()
    sys.exit(status)


if len(sys.argv) < 2 or not sys.argv[1]:
    emit({"error": "Missing plugin script path"}, 1)
PLUGIN_PATH = sys.argv[1]
# The approved bytes may come from elsewhere than the path the plug-in is known by.
PLUGIN_SOURCE = sys.argv[2] if len(sys.argv) > 2 else PLUGIN_PATH

raw_request = sys.stdin.read().strip()
request = json.loads(raw_request) if raw_request else {}
if not isinstance(request, dict):
    request = {}
action = request.get("action") or "search"
query = str(request.get("query") or "").strip()
limit = request.get("limit", 30)
if not isinstance(limit, int) or isinstance(limit, bool):
    limit = 30
category = request.get("category")
proxy = request.get("proxy") if isinstance(request.get("proxy"), dict) else {}
proxy_url = proxy.get("url") or ""
if not proxy_url:
    for name in ("ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY"):
        if os.environ.get(name):
            proxy_url = os.environ[name]
            break


def any_size_to_bytes(value):
    if value is None:
        return 0
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return max(int(value), 0)
    text = str(value).strip()
    if not text or text == "-1":
        return 0
    if text.isdigit():
        return int(text)
    import re
    match = re.fullmatch(r"([0-9]+(?:\.[0-9]+)?)\s*([KMGTP]?)(I?B)?", text, re.IGNORECASE)
    if not match:
        return 0
    powers = {"K": 1, "M": 2, "G": 3, "T": 4, "P": 5}
    return int(float(match.group(1)) * (1024 ** powers.get(match.group(2).upper(), 0)))


def parse_count(value):
    try:
        number = int(str(value).strip())
    except (TypeError, ValueError):
        return None
    return number if number >= 0 else None


results = []


def pretty_printer(entry):
    if not isinstance(entry, dict):
        return
    title = str(entry.get("name") or "").strip()
    link = str(entry.get("link") or "").strip()
    if not title or not link:
        return
    row = {"title": title, "downloadURL": link, "sizeBytes": any_size_to_bytes(entry.get("size")),
           "subtitle": str(entry.get("engine_url") or "") or "qBittorrent Plugin"}
    for key, target in (("seeds", "seeders"), ("leech", "leechers")):
        if key in entry:
            count = parse_count(entry.get(key))
            if count is not None:
                row[target] = count
    if entry.get("pub_date") is not None:
        row["published"] = str(entry.get("pub_date"))
    results.append(row)


class HTTPFailure(Exception):
    pass


def read_capped(stream, encoding):
    body = stream.read(MAX_BODY)
    if (encoding or "").lower() == "gzip":
        # Only 5 MiB of text is ever made, however far the gzip stream would unfold.
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            body = inflater.decompress(body, MAX_BODY)
        except zlib.error:
            pass
    return body[:MAX_BODY]


def tls_context():
    return ssl.create_default_context()


def check_scheme(url):
    scheme = urllib.parse.urlsplit(url).scheme.lower()
    if scheme not in ("http", "https"):
        raise HTTPFailure("Unsupported URL scheme: " + scheme)
    return scheme


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise HTTPFailure("SOCKS5 proxy closed connection prematurely")
        data += chunk
    return data


def socks5_connect(proxy_parts, host, port):
    sock = socket.create_connection((proxy_parts.hostname or "127.0.0.1", proxy_parts.port or 1080), timeout=TIMEOUT)
    try:
        user = urllib.parse.unquote(proxy_parts.username or "")
        password = urllib.parse.unquote(proxy_parts.password or "")
        sock.sendall(b"\x05\x02\x00\x02" if user else b"\x05\x01\x00")
        version, method = recv_exact(sock, 2)
        if version != 5 or method == 0xFF:
            raise HTTPFailure("SOCKS5 proxy rejected authentication methods")
        if method == 2:
            if not user:
                raise HTTPFailure("SOCKS5 proxy requires username/password")
            u, p = user.encode(), password.encode()
            sock.sendall(bytes([1, len(u)]) + u + bytes([len(p)]) + p)
            if recv_exact(sock, 2)[1] != 0:
                raise HTTPFailure("SOCKS5 authentication failed")
        elif method != 0:
            raise HTTPFailure("SOCKS5 proxy rejected authentication methods")
        name = host.encode("idna")
        sock.sendall(b"\x05\x01\x00\x03" + bytes([len(name)]) + name + port.to_bytes(2, "big"))
        version, status, _, kind = recv_exact(sock, 4)
        if version != 5 or status != 0:
            raise HTTPFailure("SOCKS5 CONNECT failed (code %d)" % status)
        if kind == 1:
            recv_exact(sock, 6)
        elif kind == 3:
            recv_exact(sock, recv_exact(sock, 1)[0] + 2)
        elif kind == 4:
            recv_exact(sock, 18)
        return sock
    except BaseException:
        sock.close()
        raise


def fetch_via_socks(url, headers, data, method):
    import http.client
    proxy_parts = urllib.parse.urlsplit(proxy_url)
    for _ in range(6):
        scheme = check_scheme(url)
        parts = urllib.parse.urlsplit(url)
        port = parts.port or (443 if scheme == "https" else 80)
        sock = socks5_connect(proxy_parts, parts.hostname or "", port)
        if scheme == "https":
            sock = tls_context().wrap_socket(sock, server_hostname=parts.hostname)
        connection = http.client.HTTPConnection(parts.hostname, port, timeout=TIMEOUT)
        connection.sock = sock
        path = parts.path or "/"
        if parts.query:
            path += "?" + parts.query
        try:
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            location = response.getheader("Location")
            if response.status in (301, 302, 303, 307, 308) and location:
                url = urllib.parse.urljoin(url, location)
                if response.status == 303:
                    method, data = "GET", None
                continue
            return read_capped(response, response.getheader("Content-Encoding"))
        finally:
            connection.close()
    raise HTTPFailure("Too many HTTP redirects via SOCKS5 proxy")


class SchemeCheckingRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        check_scheme(newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def fetch_direct(url, headers, data, method):
    check_scheme(url)
    proxies = {"http": proxy_url, "https": proxy_url} if proxy_url else {}
    opener = urllib.request.build_opener(urllib.request.ProxyHandler(proxies), SchemeCheckingRedirects(),
                                         urllib.request.HTTPSHandler(context=tls_context()))
    req = urllib.request.Request(url, data=data, headers=headers, method=method)
    with opener.open(req, timeout=TIMEOUT) as response:
        return read_capped(response, response.headers.get("Content-Encoding"))


default_headers = {"User-Agent": "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 ZarnTorrent/1.0.7",
                   "Accept-Encoding": "gzip"}


def retrieve_url(url, custom_headers={}, request_data=None, ssl_context=None, unescape_html_entities=True):
    # Certificates are always verified: a context handed in by the plug-in is not used.
    headers = dict(default_headers)
    headers.update(custom_headers or {})
    data = None
    if request_data is not None:
        if isinstance(request_data, dict):
            data = urllib.parse.urlencode(request_data).encode()
        elif isinstance(request_data, str):
            data = request_data.encode("utf-8")
        else:
            data = request_data
    method = "POST" if data is not None else "GET"
    if proxy_url.lower().startswith(("socks5://", "socks5h://")):
        body = fetch_via_socks(url, headers, data, method)
    else:
        body = fetch_direct(url, headers, data, method)
    text = body.decode("utf-8", "replace")
    return html.unescape(text) if unescape_html_entities else text


def download_file(url, referer=None, ssl_context=None):
    return retrieve_url(url, unescape_html_entities=False)


def htmlentitydecode(s):
    return html.unescape(s)


novaprinter = types.ModuleType("novaprinter")
novaprinter.prettyPrinter = pretty_printer
novaprinter.anySizeToBytes = any_size_to_bytes
sys.modules["novaprinter"] = novaprinter
helpers = types.ModuleType("helpers")
helpers.headers = default_headers
helpers.retrieve_url = retrieve_url
helpers.download_file = download_file
helpers.htmlentitydecode = htmlentitydecode
sys.modules["helpers"] = helpers

# Whatever the plug-in prints itself must not mix with the reply.
sys.stdout = sys.stderr
try:
    with open(PLUGIN_SOURCE, "rb") as plugin_file:
        plugin_source = plugin_file.read()
except OSError:
    emit({"error": "Unable to load Python plugin module"}, 1)
module = types.ModuleType("zarn_qbit_plugin")
module.__file__ = PLUGIN_PATH
sys.modules["zarn_qbit_plugin"] = module
exec(compile(plugin_source, PLUGIN_PATH, "exec"), module.__dict__)

engine_class = None
for _, member in sorted(inspect.getmembers(module, inspect.isclass), key=lambda pair: pair[0]):
    if member.__module__ == "zarn_qbit_plugin" and callable(getattr(member, "search", None)):
        engine_class = member
        break
if engine_class is None:
    emit({"error": "No search engine class with search(self, what, cat) found"}, 1)
engine = engine_class()
engine_name = getattr(engine, "name", None) or engine_class.__name__
engine_url = getattr(engine, "url", None) or ""

if action == "test":
    emit({"ok": True, "message": "qBittorrent plugin '%s' loaded (%s)" % (engine_name, engine_url or "ready")}, 0)

nova_categories = {"movies": "movies", "music": "music", "software": "software", "documents": "books",
                   "games": "games", "linuxISO": "software", "general": "all"}
nova_category = nova_categories.get(category, "all") if isinstance(category, str) else "all"
supported = getattr(engine, "supported_categories", None)
if isinstance(supported, dict) and nova_category not in supported:
    nova_category = "all"
quoted = urllib.parse.quote(query)
try:
    engine.search(quoted, nova_category)
except TypeError:
    engine.search(quoted)
emit({"results": results[:max(limit, 0)]}, 0)
)PY";

}  // namespace zarn::QBittorrentPluginBridge
