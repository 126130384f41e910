/*
 * Checks the web files built into the program, from the generator that writes the table to the
 * bytes and headers data a request gets back. The store tests open EmbeddedInterfaceFiles over
 * interface_tables() and read the fixture folder from disk again as the expected answer, so table
 * and folder must hold the same files. A request takes two steps: request_path_from_uri turns a
 * URI into a path, then serve turns that path into a key, bytes and content type. Broken streams
 * and missing references cannot come from the fixture, so those tests build their own table in
 * memory or run the generator on temporary folders.
 */
#include "embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "qv_testing/build_paths.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell::embedded_files {
namespace {

namespace fs = std::filesystem;

const fs::path fixture_dist = qv_testing::build::fixture_dist;

// Binary mode keeps the bytes as they are on disk, which matters because images are compared as
// well as text. A path that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every file of the fixture folder by its key ("/assets/x.js").
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> files;
  // The walk also yields the folders themselves, so only regular files are taken. generic_string
  // writes forward slashes, which the table's keys use as well.
  for (const auto& entry : fs::recursive_directory_iterator(fixture_dist))
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(fixture_dist).generic_string()] = read_file(entry.path());
  return files;
}

// Gives a hash in the form a Content-Security-Policy source list takes, where the single quotes
// are part of the text.
std::string sha256_source(std::string_view text) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 turns 32 bytes into 4 * 11 = 44 characters, and EVP_EncodeBlock adds a closing NUL,
  // hence 45. The conversion to std::string below relies on that NUL.
  unsigned char encoded[45];
  EVP_EncodeBlock(encoded, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

EmbeddedInterfaceFiles fixture_store() { return EmbeddedInterfaceFiles(interface_tables()); }

TEST(EmbeddedFiles, FindGivesEveryFixtureFileExactlyAndListFilesGivesThemStored) {
  const auto store = fixture_store();
  const auto originals = fixture_files();
  // With an empty folder the loop below would pass without checking a single file.
  ASSERT_FALSE(originals.empty());
  for (const auto& [key, bytes] : originals) {
    const auto found = store.find(key);
    ASSERT_TRUE(found.has_value()) << key;
    EXPECT_EQ(text_of(*found), bytes) << key;
  }

  const auto listed = store.list_files();
  // The loop above catches a file that the table lacks; this count and the lookup below catch an
  // entry the folder does not have.
  ASSERT_EQ(listed.size(), originals.size());
  for (const auto& file : listed) {
    ASSERT_TRUE(originals.contains(std::string(file.path))) << file.path;
    // Stored means compressed: a whole brotli stream, not the file itself.
    EXPECT_NE(std::string(file.contents.begin(), file.contents.end()), originals.at(std::string(file.path)));
  }
}

TEST(EmbeddedFiles, RecordsCarryTheFilesOwnTypesAndSizes) {
  struct Case {
    std::string_view path;
    std::string_view content_type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/help.html", "text/html"},
      {"/assets/app-abcdefgh.js", "text/javascript"},
      {"/assets/editor-AB_d-123.js", "text/javascript"},
      {"/assets/app-abcdefgh.css", "text/css"},
      {"/assets/logo-abcdefgh.webp", "image/webp"},
  };
  // Reads the records straight from the table, because find hands out only the decoded bytes and
  // not the type or size kept beside them.
  const auto files = interface_tables().files;
  const auto originals = fixture_files();
  for (const Case& c : cases) {
    const auto record = std::find_if(files.begin(), files.end(), [&](const FileRecord& f) { return f.path == c.path; });
    ASSERT_NE(record, files.end()) << c.path;
    EXPECT_EQ(record->content_type, c.content_type) << c.path;
    // decoded_size is the length of the original file, not of its compressed stream.
    EXPECT_EQ(record->decoded_size, originals.at(std::string(c.path)).size()) << c.path;
  }
}

// find takes a key literally: it adds no leading slash, ignores no case, completes no extension
// and drops no trailing slash. That leniency belongs to serve and request_path_from_uri.
TEST(EmbeddedFiles, FindOfAPathNotInTheTableGivesNothing) {
  const auto store = fixture_store();
  for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/assets/app-abcdefgh", "/assets/gone.js",
                               "/assets/app-abcdefgh.js/", "/zzz"})
    EXPECT_FALSE(store.find(key).has_value()) << key;
}

TEST(EmbeddedFiles, ServeFallsBackToPagesAndFinallyTheEntryPage) {
  struct Case {
    std::string_view request_path;
    std::string_view served_key;
    std::string_view content_type;
  };
  // A leading slash in the request makes no difference. A name without its own file is tried as a
  // page, so "help" gives /help.html; "guide" and the folder "assets" match nothing and end at the
  // entry page.
  const Case cases[] = {
      {"index.html", "/index.html", "text/html"},
      {"assets/app-abcdefgh.js", "/assets/app-abcdefgh.js", "text/javascript"},
      {"/assets/app-abcdefgh.js", "/assets/app-abcdefgh.js", "text/javascript"},
      {"assets/app-abcdefgh.css", "/assets/app-abcdefgh.css", "text/css"},
      {"assets/logo-abcdefgh.webp", "/assets/logo-abcdefgh.webp", "image/webp"},
      {"help", "/help.html", "text/html"},
      {"guide", "/index.html", "text/html"},
      {"assets", "/index.html", "text/html"},
      // The entry page answers for a missing script and is typed by its own bytes.
      {"assets/gone.js", "/index.html", "text/html"},
      {"assets/gone.css", "/index.html", "text/html"},
  };
  const auto store = fixture_store();
  const auto originals = fixture_files();
  for (const Case& c : cases) {
    const auto served = store.serve(c.request_path);
    ASSERT_TRUE(served.has_value()) << c.request_path;
    // The key tells which file really answered, which the request path alone does not show after a
    // fallback.
    EXPECT_EQ(served->key, c.served_key) << c.request_path;
    EXPECT_EQ(served->content_type, c.content_type) << c.request_path;
    EXPECT_EQ(text_of(served->bytes), originals.at(std::string(c.served_key))) << c.request_path;
  }
}

TEST(EmbeddedFiles, RequestPathFromUri) {
  struct Case {
    std::string_view uri;
    std::string_view request_path;
  };
  // The prefix is removed with one slash, so "//double" keeps its second one. The path ends at the
  // first "?" or "#", and a trailing slash is dropped. Escapes are then decoded as UTF-8:
  // %E2%82%AC becomes one euro sign, while the stray bytes %FF and %C3 each become U+FFFD. A "%"
  // without two hex digits stays as written. An empty path, or a URI under another prefix, means
  // the entry page.
  const Case cases[] = {
      {"quorvell://localhost", "index.html"},
      {"quorvell://localhost/", "index.html"},
      {"quorvell://localhost/index.html?x=1#top", "index.html"},
      {"quorvell://localhost/assets/a.js#x?y", "assets/a.js"},
      {"quorvell://localhost/assets/a.js/", "assets/a.js"},
      {"quorvell://localhost/assets/a%2Db.js", "assets/a-b.js"},
      {"quorvell://localhost/%E2%82%AC.txt", "\u20AC.txt"},
      {"quorvell://localhost/bad-%FF-%C3", "bad-\uFFFD-\uFFFD"},
      {"quorvell://localhost/100%", "100%"},
      {"quorvell://localhost/a%zzb", "a%zzb"},
      {"quorvell://localhost//double", "/double"},
      {"https://example.com/assets/a.js", "index.html"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request_path_from_uri(c.uri, "quorvell://localhost"), c.request_path) << c.uri;
}

// Runs both steps in a row, to show that the path made from a URI is one that serve accepts.
TEST(EmbeddedFiles, UriToServedFile) {
  const auto store = fixture_store();
  struct Case {
    std::string_view uri;
    std::string_view served_key;
  };
  const Case cases[] = {
      {"quorvell://localhost", "/index.html"},
      {"quorvell://localhost/", "/index.html"},
      {"quorvell://localhost/index.html?x=1#top", "/index.html"},
      {"quorvell://localhost/assets/app-abcdefgh.js/", "/assets/app-abcdefgh.js"},
      {"quorvell://localhost/assets/app%2Dabcdefgh.js", "/assets/app-abcdefgh.js"},
      {"quorvell://localhost/help?from=menu", "/help.html"},
  };
  for (const Case& c : cases) {
    const auto served = store.serve(request_path_from_uri(c.uri, "quorvell://localhost"));
    ASSERT_TRUE(served.has_value()) << c.uri;
    EXPECT_EQ(served->key, c.served_key) << c.uri;
  }
}

TEST(EmbeddedFiles, ContentTypeBySignatureThenByExtension) {
  struct Case {
    std::string_view bytes;
    std::string_view path;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the whole literal; without it a string_view would stop at the first NUL,
  // and "wOFF\x00\x01\x00\x00" would shrink from eight bytes to four. In the HTML cases leading
  // white space is skipped and tag names match in either case. Extensions are matched with their
  // case, so "notes.JS" is not taken for a script, and a name with an unknown extension or none
  // falls back to text/html.
  const Case cases[] = {
      {"wOFF\x00\x01\x00\x00"sv, "assets/f.woff", "application/font-woff"},
      {"wOF2\x00\x01\x00\x00"sv, "assets/f.woff2", "application/font-woff"},
      {"RIFF\x1a\x00\x00\x00WEBPVP8L"sv, "assets/x.webp", "image/webp"},
      {"\x1f\x8b\x08\x00\x00\x00\x00\x00"sv, "assets/guideArchitecture.json-AbCd1234.gz", "application/gzip"},
      {"\x89PNG\r\n\x1a\n"sv, "assets/logo.bin", "image/png"},
      // The signature wins over the path: a missing script answered by the entry page.
      {"<!doctype html>\n<html>", "assets/gone.js", "text/html"},
      {" \n\t<!DOCTYPE HTML>", "x", "text/html"},
      {"<HtMl lang=\"en\">", "x.txt", "text/html"},
      {"<p>hello</p>", "x.txt", "text/html"},
      {"<!-- note -->", "x.txt", "text/html"},
      // Not a tag followed by a space or ">", and no other signature.
      {"<pre>text</pre>", "x.txt", "text/plain"},
      {"<htmlx>", "x.js", "text/javascript"},
      {"<html", "x.css", "text/css"},
      // An SVG is never sniffed.
      {"<!DOCTYPE html>", "icon.svg", "image/svg+xml"},
      {"export const a = 1;", "assets/a.js", "text/javascript"},
      {"export const a = 1;", "a.mjs", "text/javascript"},
      {"body{}", "a.css", "text/css"},
      {"a,b", "a.csv", "text/csv"},
      {"{}", "a.json", "application/json"},
      {"{}", "a.jsonld", "application/ld+json"},
      {"", "a.bin", "application/octet-stream"},
      {"", "a.mp4", "video/mp4"},
      {"", "a.rtf", "application/rtf"},
      {"", "favicon.ico", "image/vnd.microsoft.icon"},
      {"", "a.styl", "text/css"},
      {"", "a.woff2", "text/html"},
      {"", "LICENSE", "text/html"},
      {"", "", "text/html"},
      {"plain words", "notes.JS", "text/html"},
  };
  for (const Case& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    EXPECT_EQ(content_type_for(bytes, c.path), c.expected) << c.path << " " << c.bytes;
  }
}

TEST(EmbeddedFiles, GlobalHashesAreTheSha256OfEveryScriptFile) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : fixture_files())
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  // Pins the number of scripts in the fixture, so that an empty list on both sides cannot pass as
  // equal. Adding a script to the fixture means changing this number.
  ASSERT_EQ(expected.size(), 2u);

  std::vector<std::string> actual;
  for (const ContentHash& hash : interface_tables().global_hashes) {
    EXPECT_EQ(hash.kind, HashKind::script);
    // The opening quote with "sha256-" is 8 characters, the base64 text 44 and the closing quote
    // 1, together 53.
    EXPECT_EQ(hash.source.size(), 53u) << hash.source;
    actual.emplace_back(hash.source);
  }
  // The order of the global hashes is not part of the check, so both lists are sorted before they
  // are compared.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
}

// Here the order does count, as whole vectors are compared: first the global hashes in table
// order, then the page's style, then its script.
TEST(EmbeddedFiles, HashesForPageAreTheGlobalOnesThenThePagesOwn) {
  const auto store = fixture_store();
  const auto global = interface_tables().global_hashes;
  const std::vector<ContentHash> global_only(global.begin(), global.end());
  std::vector<ContentHash> help = global_only;
  help.push_back({HashKind::style, ""});
  help.push_back({HashKind::script, ""});
  // These are the texts inside the help page's own style and script elements. One changed byte,
  // even a space, gives another hash, so they must follow the fixture exactly.
  const std::string style_source = sha256_source("body { margin: 0; }");
  const std::string script_source = sha256_source("document.title = \"Quorvell help\";");
  help[help.size() - 2].source = style_source;
  help[help.size() - 1].source = script_source;

  struct Case {
    std::string_view page;
    std::vector<ContentHash> expected;
  };
  // A path that is no page, or not in the table at all, still gets the global hashes and not an
  // empty list.
  const Case cases[] = {
      {"/index.html", global_only},
      {"/help.html", help},
      {"/not-a-page.html", global_only},
      {"/assets/app-abcdefgh.js", global_only},
  };
  for (const Case& c : cases) EXPECT_EQ(store.hashes_for_page(c.page), c.expected) << c.page;
}

// A store over a table made here, to reach the paths the fixture cannot.
std::string brotli(std::string_view text) {
  // The buffer starts at the largest size the encoder may need. BrotliEncoderCompress reads that
  // capacity from size and writes the real length back, to which the string is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedFiles, AStreamThatDoesNotDecodeIsAbsent) {
  const std::string good = brotli("hello, embedded world");
  // The blob holds a whole stream, the first half of one, a whole one with four bytes behind it,
  // and 17 bytes of plain text. Each record below picks its part by offset and stored length; the
  // last number is the decoded size, 21 for the greeting.
  const std::string blob = good + good.substr(0, good.size() / 2) + good + "junk" + "not brotli at all";
  const std::size_t half = good.size() / 2;
  const FileRecord files[] = {
      {"/good.txt", "text/plain", 0, good.size(), 21},
      {"/junk-after.txt", "text/plain", good.size() + half, good.size() + 4, 21},
      {"/not-brotli.txt", "text/plain", 2 * good.size() + half + 4, 17, 17},
      {"/truncated.txt", "text/plain", good.size(), half, 21},
  };
  // The table only points into blob, so blob has to live as long as the store is used.
  const InterfaceTables tables{files, reinterpret_cast<const unsigned char*>(blob.data()), {}, {}};
  const EmbeddedInterfaceFiles store(tables);

  ASSERT_TRUE(store.find("/good.txt").has_value());
  EXPECT_EQ(text_of(*store.find("/good.txt")), "hello, embedded world");
  for (std::string_view key : {"/junk-after.txt", "/not-brotli.txt", "/truncated.txt"})
    EXPECT_FALSE(store.find(key).has_value()) << key;

  // No entry page either: the request fails with the path it asked for.
  const auto served = store.serve("truncated.txt");
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().text(), "asset not found: truncated.txt");
}

TEST(EmbeddedFiles, DefaultWindowIconIsA256SquareWithTransparentCorners) {
  const WindowIconImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  // Four bytes for each of 256 * 256 pixels make 262144. This must hold before pixel() takes
  // subspans, which do not check their range.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  // Rows follow one another without padding: pixel (12, 12) starts at byte (12 * 256 + 12) * 4 =
  // 12336.
  auto pixel = [&](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * 256 + x) * 4, 4); };
  for (auto [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {255, 0}, {0, 255}, {255, 255}, {12, 12}}) {
    const auto p = pixel(x, y);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0; })) << x << "," << y;
  }
  // The fourth byte is alpha. The point (20, 128) lies near the left edge at half height, so the
  // clear area is limited to the corners and is not a margin all round.
  EXPECT_EQ(pixel(128, 128)[3], 0xFF);
  EXPECT_EQ(pixel(20, 128)[3], 0xFF);
}

// The generator run as the build runs it, on folders made here.
struct GeneratorRun {
  int exit_status;
  std::string output;
};

GeneratorRun run_generator(const fs::path& input, const fs::path& output_folder) {
  // Standard error is joined to standard output, so the caller finds the generator's messages
  // wherever they were written.
  const std::string command = std::string("'") + qv_testing::build::embed_files_tool + "' '" + input.string() + "' '" +
                              (output_folder / "table.cpp").string() + "' '" + (output_folder / "table.br").string() +
                              "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code. A run that did not end by exiting counts as -1,
  // so it can never look like success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void write_files(const fs::path& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    fs::create_directories((folder / path).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // generator starts.
    std::ofstream(folder / path, std::ios::binary) << text;
  }
}

TEST(EmbeddedFiles, GeneratorFailsOnAPageThatRefersToAMissingFile) {
  const std::string page_head = "<!doctype html><html><head>";
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> files;
    bool succeeds;
    std::string_view message;  // part of the generator's output
  };
  // References are resolved as a browser would: "../assets/pic-AbCd1234.webp" on /guide/index.html
  // means /assets/pic-AbCd1234.webp, and a stylesheet's url() starts from the stylesheet's folder.
  // Queries and fragments are cut off, while other hosts, data and mailto links and commented
  // markup are passed over. In the case of the missing font no page links the stylesheet, yet the
  // run fails, so stylesheets are checked on their own.
  const Case cases[] = {
      {"all present",
       {{"index.html",
         page_head + "<script type=module crossorigin src=\"/assets/index-AbCd1234.js\"></script>"
                     "<link rel=stylesheet href='/assets/index-AbCd1234.css?v=2#x'>"
                     "<link href=\"https://fonts.example.org/css\"><link href=\"//cdn.example.org/x.css\">"
                     "<img src=\"data:image/png;base64,AAAA\"><a href=\"#top\"></a><a href=\"/\"></a>"
                     "<a href=\"/guide\"></a><a href=\"mailto:team@example.org\"></a>"
                     "<!-- <script src=\"/assets/commented-out.js\"></script> --></head></html>"},
        {"assets/index-AbCd1234.js", "export {};"},
        {"assets/index-AbCd1234.css", "body{}"},
        {"guide/index.html", page_head + "<img src=\"../assets/pic-AbCd1234.webp\"></head></html>"},
        {"assets/pic-AbCd1234.webp", "RIFF\x1a\x00\x00\x00WEBP"}},
       true,
       ""},
      {"missing script",
       {{"index.html", page_head + "<script type=\"module\" src=\"/assets/index-AbCd1234.js\"></script></head></html>"}},
       false,
       "/index.html refers to \"/assets/index-AbCd1234.js\""},
      {"missing stylesheet, unquoted",
       {{"index.html", page_head + "<link rel=stylesheet href=/assets/index-AbCd1234.css></head></html>"},
        {"assets/index-AbCd1234.js", "export {};"}},
       false,
       "has no /assets/index-AbCd1234.css"},
      {"missing relative image on a nested page",
       {{"index.html", page_head + "</head></html>"}, {"guide/index.html", "<img src=\"pics/a-AbCd1234.webp\">"}},
       false,
       "/guide/index.html refers to \"pics/a-AbCd1234.webp\", but"},
      {"stylesheet with its fonts",
       {{"index.html", page_head + "<link rel=stylesheet href=\"/assets/index-AbCd1234.css\"></head></html>"},
        {"assets/index-AbCd1234.css",
         "@font-face{src:url(/assets/plex-AbCd1234.woff2) format(\"woff2\"),url('plex-AbCd1234.woff')}"
         ".x{background:url(\"data:image/png;base64,AAAA\")}"},
        {"assets/plex-AbCd1234.woff2", "wOF2"},
        {"assets/plex-AbCd1234.woff", "wOFF"}},
       true,
       ""},
      {"stylesheet missing a font",
       {{"index.html", page_head + "</head></html>"},
        {"assets/index-AbCd1234.css", "@font-face{src:url(/assets/plex-AbCd1234.woff2) format(\"woff2\")}"}},
       false,
       "/assets/index-AbCd1234.css refers to \"/assets/plex-AbCd1234.woff2\""},
      {"no entry page", {{"other.html", "<p>hi</p>"}}, false, "has no index.html"},
  };
  for (const Case& c : cases) {
    // Fresh folders for each case keep a table from an earlier run from being mistaken for this
    // one's.
    qv_testing::TempDir input, output;
    write_files(input.path(), c.files);
    const GeneratorRun run = run_generator(input.path(), output.path());
    if (c.succeeds) {
      EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.output;
      EXPECT_TRUE(fs::exists(output.path() / "table.cpp")) << c.name;
      EXPECT_TRUE(fs::exists(output.path() / "table.br")) << c.name;
    } else {
      EXPECT_NE(run.exit_status, 0) << c.name;
      // A failure to start the tool would also give a non-zero status; the message shows that the
      // run failed for the expected reason.
      EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
      // A failed run leaves no table for the build to pick up.
      EXPECT_FALSE(fs::exists(output.path() / "table.cpp")) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvell::embedded_files
