// One record per language, kept decoded beside its source with the readers' tag
// it was made under: a record that changes while the tag stays would let a store
// serve rows that other readers wrote. QV_WRITE_GOLDENS=1 writes them anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/readers_tag.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_arch::code {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stored bytes decoded, so that a changed record reads as the fields that changed.
std::string decoded(const std::vector<std::uint8_t>& bytes) {
  return nlohmann::json::from_cbor(bytes, true, true, nlohmann::json::cbor_tag_handler_t::store).dump(1) + "\n";
}

TEST(Goldens, EveryLanguagesRecordChangesOnlyWithTheReadersTag) {
  const fs::path folder = qv_testing::build::arch_goldens;
  const bool write = std::getenv("QV_WRITE_GOLDENS") != nullptr;
  std::set<std::size_t> languages;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto source = entry.path();
    if (source.extension() == ".golden") continue;
    if (auto language = code_index(source.filename().string())) languages.insert(*language);
    const auto name = source.filename().string();
    SCOPED_TRACE(name);
    const std::string record = decoded(read(name, slurp(source)).to_cbor());
    const fs::path golden = source.string() + ".golden";
    const std::string made = "tag " + std::string(READERS_TAG) + "\n" + record;
    if (write) {
      std::ofstream(golden, std::ios::binary) << made;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no golden: run with QV_WRITE_GOLDENS=1";
    const std::string kept = slurp(golden);
    const std::string kept_tag = kept.substr(0, kept.find('\n'));
    const std::string kept_record = kept.substr(kept.find('\n') + 1);
    if (kept_tag != "tag " + std::string(READERS_TAG)) {
      ADD_FAILURE() << "made under " << kept_tag << ": write the goldens again for the new tag";
    } else if (kept_record != record) {
      ADD_FAILURE() << "the readers' record changed under the same tag: give READERS_TAG a new value, "
                       "then write the goldens again";
    }
  }
  EXPECT_EQ(languages.size(), CODE_LANGUAGES.size()) << "a sample of every language";
}

}  // namespace
}  // namespace qv_arch::code
