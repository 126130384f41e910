// The download of a 200 MB installer from the stand-in team server with its
// minisign signature checked while it streams in, beside curl fetching the
// same file and minisign checking it afterwards; and how much the program's
// resident memory grows meanwhile, which must stay far below the file's size.

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/account/installer.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/team_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_bench::must;

// A whole number of the 1 MiB blocks written below, so the file comes out at exactly 209,715,200
// bytes after 200 writes.
constexpr std::size_t kSize = 200u << 20;

// The first element is the program and the rest its arguments, so the list must not be empty. A
// program that fails takes its error output into the message.
void run(const std::vector<std::string>& args) {
  qv_git::process::Command command{.program = args.front()};
  command.args.assign(args.begin() + 1, args.end());
  auto output = qv_git::process::run(command);
  must(output && output->status.success(), args.front() + (output ? ": " + std::string(output->err.begin(), output->err.end()) : ""));
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& bytes) {
  // The encoded length counts a terminating NUL, which the resize below drops: 3 bytes reserve 5
  // characters and keep 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// This process's resident size now and at its peak since the peak was last reset, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps a field from matching a longer name that begins with it. stol skips the
    // padding and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int main() {
  qv_testing::TeamServer server({.keep_bodies = false});
  qv_testing::TempDir work;
  const fs::path keys = work.path() / "keys";
  const fs::path offered = server.data() / "downloads";
  fs::create_directories(keys);
  fs::create_directories(offered);
  const std::string name = "quorvell_0.2.0_amd64.deb";
  {
    // The block closes the stream, so the last buffered bytes are in the file before minisign
    // signs it.
    std::ofstream file(offered / name, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Keeps bits 24 to 31 of the product, the same bytes on every run: index 1 gives 0x9E, index 2
    // gives 0x3C.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (std::size_t written = 0; written < kSize; written += block.size()) file << block;
  }
  // -W makes a key without a password, so neither this nor the signing stops at a prompt.
  run({"minisign", "-G", "-W", "-p", (keys / "key.pub").string(), "-s", (keys / "key.sec").string()});
  run({"minisign", "-S", "-s", (keys / "key.sec").string(), "-m", (offered / name).string(), "-t",
       "file:" + name + "\tversion:0.2.0"});
  std::ofstream(offered / "offer.json") << R"({"version": "0.2.0", "files": [{"name": ")" + name + R"(", "platform": "linux"}]})";
  // The whole public key file is encoded, its comment line included.
  const std::string key = base64(read(keys / "key.pub"));

  auto engine = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
      "engine lock", qv_client_core::Engine(qv_testing::open_store(work.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  auto in = qv_client_core::account::sign_in(engine, server.url(), "ada", server.options().admin.password);
  must(in.has_value(), in ? "" : in.error().text());
  const std::string token = server.token_of("ada");
  const fs::path ours = work.path() / "ours";
  const fs::path theirs = work.path() / "theirs";
  // curl -o does not create a missing folder.
  fs::create_directories(theirs);

  long growth = 0;
  qv_bench::compare(
      "download_installer of a 200 MB installer with its signature",
      [&] {
        // Resets VmHWM to the present resident size; otherwise an earlier, higher peak would count
        // as growth. The temporary stream closes here, so the reset happens before VmRSS is read.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
        const long before = status_kib("VmRSS");
        auto saved = qv_client_core::account::download_installer(*engine, name, ours, key);
        must(saved && saved->checked, saved ? "unchecked" : saved.error().text());
        // Keeps the worst run: 30,000 KiB before and a peak of 34,000 count as 4,000.
        growth = std::max(growth, status_kib("VmHWM") - before);
      },
      {{"curl -o, then minisign -Vm:",
        [&] {
          // With --fail an HTTP error ends the benchmark instead of timing an error page.
          run({"curl", "-sS", "--fail", "-H", "Authorization: Bearer " + token, "-o", (theirs / name).string(),
               server.url() + "/downloads/" + name});
          run({"minisign", "-Vm", (theirs / name).string(), "-x", (offered / (name + ".minisig")).string(), "-p",
               (keys / "key.pub").string(), "-q"});
        }}},
      1.2, 5);
  std::printf("  resident memory growth during the download: %ld KiB (the file is %zu KiB)\n", growth, kSize >> 10);
}
