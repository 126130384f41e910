#include "qv_client_core/relay/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

std::string system_error() { return std::strerror(errno); }

// Until relay intake reads its own records, an observation is a JSON object
// whose "kind" is one of the six the relay program posts.
bool observation(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 6> kKinds = {"hello", "session", "prompt", "update", "write", "end"};
  if (!value.is_object()) return false;
  auto kind = value.find("kind");
  return kind != value.end() && kind->is_string() &&
         std::ranges::find(kKinds, kind->get_ref<const std::string&>()) != kKinds.end();
}

}  // namespace

std::expected<void, std::string> publish(const mcp::Bridge& bridge, const fs::path& data_folder) {
  nlohmann::ordered_json record{{"url", bridge.url}, {"token", bridge.token}};
  std::string text = record.dump();
  fs::path file = data_folder / kBridgeFile;
  // The token is the relay's only key: it goes into a file of our own, made
  // new for the owner alone, which then replaces the name. Whatever stood
  // there, a link to somewhere else included, is replaced and never written.
  std::string made = (data_folder / (std::string(kBridgeFile) + ".XXXXXX")).string();
  int fd = ::mkostemp(made.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error());
  auto failed = [&] {
    std::string error = system_error();
    ::close(fd);
    ::unlink(made.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(fd, 0600) != 0) return failed();
  for (std::string_view left = text; !left.empty();) {
    ssize_t wrote = ::write(fd, left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return failed();
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return failed();
  if (::close(fd) != 0) {
    std::string error = system_error();
    ::unlink(made.c_str());
    return std::unexpected(error);
  }
  if (::rename(made.c_str(), file.c_str()) != 0) {
    std::string error = system_error();
    ::unlink(made.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::vector<nlohmann::json> take_spool(const fs::path& data_folder) {
  fs::path spool = data_folder / kSpoolFile;
  fs::path reading = data_folder / (std::string(kSpoolFile) + ".reading");
  std::error_code failed;
  fs::rename(spool, reading, failed);
  if (failed) return {};
  std::string text;
  {
    std::ifstream in(reading, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) text.clear();
  }
  if (!qv_model::utf8::valid(text)) text.clear();
  fs::remove(reading, failed);

  std::vector<nlohmann::json> observations;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto value = qv_model::strict_json::parse_message(line);
    if (value && observation(*value)) observations.push_back(std::move(*value));
  }
  return observations;
}

}  // namespace qv_client_core::relay
