// The browser build served under /play/ of the backend's own address: its files with their
// types and headers, the compressed copy for a client that takes it, and nothing outside the
// folder or of a kind not served.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/server/harness.h"

namespace {

using namespace server_test;

// Binary mode keeps the bytes as given, which the wasm and gzip contents need. The stream closes
// on return, so the file is complete before the server starts.
void Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Header names are compared without regard to case, as HTTP requires. A missing header gives an
// empty string, which the test uses to see that no encoding was sent.
std::string HeaderOf(const Reply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

TEST(WebFiles, ServesTheBuildWithItsTypesAndNothingElse) {
  TempDir dir;
  fs::path web = dir.Path() / "web";
  fs::create_directories(web / "sub");
  Write(web / "index.html", "<!doctype html><title>t</title>");
  Write(web / "game.js", "console.log(1)");
  // The length is given because the text begins with a zero byte, at which a plain C string would
  // end.
  Write(web / "game.wasm", std::string("\0asm\1\0\0\0", 8));
  // gzip of "wasm, packed"
  Write(web / "game.wasm.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x4f\x2c\xce\xd5\x51\x28\x48"
                                          "\x4c\xce\x4e\x4d\x01\x00\xb2\xe4\x5f\xfb\x0c\x00\x00\x00",
                                          32));
  // Every file that must stay out of reach holds the same words, so a leak can be recognised in
  // any answer.
  Write(web / "notes.txt", "not served");
  Write(web / ".hidden.js", "not served");
  Write(web / "sub" / "inner.js", "not served");
  Write(dir.Path() / "outside.js", "not served");
  ServerProcess server(dir.Path() / "data", "", {"--web-dir", web.string()});
  Client client(server.Port(), server.CertPath());

  Reply index = client.Get("/play/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><title>t</title>");
  EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
  // Browsers need this source in the policy before they compile WebAssembly on a page that
  // restricts scripts.
  EXPECT_NE(HeaderOf(index, "Content-Security-Policy").find("'wasm-unsafe-eval'"), std::string::npos);
  EXPECT_EQ(HeaderOf(index, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOf(index, "Cache-Control"), "no-cache");

  // Without the closing slash, a relative "game.js" in the page would resolve to /game.js, outside
  // the folder.
  Reply bare = client.Get("/play");
  EXPECT_EQ(bare.status, 308);
  EXPECT_EQ(HeaderOf(bare, "Location"), "/play/");

  Reply js = client.Get("/play/game.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.contentType, "text/javascript; charset=utf-8");

  // Streaming compilation wants the WebAssembly type; gzip only when the client takes it.
  Reply plain = client.Get("/play/game.wasm", {{"Accept-Encoding", "identity"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.contentType, "application/wasm");
  EXPECT_EQ(plain.body.size(), 8u);
  EXPECT_EQ(HeaderOf(plain, "Content-Encoding"), "");
  Reply packed = client.Get("/play/game.wasm", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(HeaderOf(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(packed.contentType, "application/wasm");
  // This text differs from the content of game.wasm, so it can only come from the stored .gz copy.
  EXPECT_EQ(packed.body, "wasm, packed");  // the client unpacked it

  // The encoded paths decode to ../outside.js, a file that does exist, so their 404 is a refusal
  // and not a plain miss.
  for (const char* path : {"/play/notes.txt", "/play/.hidden.js", "/play/sub/inner.js", "/play/..%2Foutside.js",
                           "/play/%2E%2E%2Foutside.js", "/play/missing.js", "/play/sub"}) {
    Reply r = client.Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("not served"), std::string::npos) << path;
  }
}

// Without --web-dir, even the start page is not found.
TEST(WebFiles, NoFolderNoRoute) {
  TempDir dir;
  ServerProcess server(dir.Path() / "data", "");
  Client client(server.Port(), server.CertPath());
  EXPECT_EQ(client.Get("/play/").status, 404);
}

}  // namespace
