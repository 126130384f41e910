#include "patch_id.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

namespace qv_git::driver {
namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A line as patch-id takes it: up to its first NUL, as C reads it.
std::string_view c_line(std::string_view line) { return line.substr(0, line.find('\0')); }

// The id that begins `text`: `hex` lower-case digits, whatever follows.
std::optional<std::string_view> leading_id(std::string_view text, std::size_t hex) {
  text = c_line(text);
  if (text.size() < hex) return std::nullopt;
  for (std::size_t i = 0; i < hex; ++i) {
    if (!hex_digit(text[i])) return std::nullopt;
  }
  return text.substr(0, hex);
}

// The hash of each file's part of a patch, added into the patch's id as a
// little-endian number with carry, so that the order of files does not count.
class Sum {
 public:
  explicit Sum(const EVP_MD* md) : md_(md), context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    sum_.fill(0);
    EVP_DigestInit_ex(context_.get(), md_, nullptr);
  }
  void update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
  void flush() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned size = 0;
    EVP_DigestFinal_ex(context_.get(), hash.data(), &size);
    EVP_DigestInit_ex(context_.get(), md_, nullptr);
    unsigned carry = 0;
    for (unsigned i = 0; i < size; ++i) {
      carry += sum_[i] + hash[i];
      sum_[i] = static_cast<unsigned char>(carry);
      carry >>= 8;
    }
    size_ = size;
  }
  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size_; ++i) {
      text += kDigits[sum_[i] >> 4];
      text += kDigits[sum_[i] & 15];
    }
    return text;
  }

 private:
  const EVP_MD* md_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum_;
  unsigned size_ = 0;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The line without git's white space (space, tab, line feed, carriage return).
std::string without_space(std::string_view line) {
  std::string kept;
  for (char c : c_line(line)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

std::size_t digits_at(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

int number_at(std::string_view text) {
  long value = 0;
  for (std::size_t i = 0, n = digits_at(text); i < n && value < 1'000'000'000; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<int>(value);
}

// The counts of old and new lines of a "@@ -a,b +c,d @@" header; left as they
// are when the header does not read.
void scan_hunk_header(std::string_view line, int& before, int& after) {
  std::string_view q = line.substr(4);
  std::size_t n = digits_at(q);
  int old_count = 1;
  if (n < q.size() && q[n] == ',') {
    q.remove_prefix(n + 1);
    old_count = number_at(q);
    n = digits_at(q);
  }
  if (n == 0 || n + 1 >= q.size() || q[n] != ' ' || q[n + 1] != '+') return;
  before = old_count;
  std::string_view r = q.substr(n + 2);
  n = digits_at(r);
  int new_count = 1;
  if (n < r.size() && r[n] == ',') {
    r.remove_prefix(n + 1);
    new_count = number_at(r);
    n = digits_at(r);
  }
  after = new_count;
}

// Reads `diffs` line by line, each with its line feed.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    auto end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end == std::string_view::npos ? rest_.size() : end + 1);
    rest_.remove_prefix(line.size());
    return line;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// One commit's patch up to the next commit id line, which it gives (none at
// the end); adds the patch's id to `sum` and gives the length hashed.
std::size_t one_patch(Lines& lines, std::size_t hex, Sum& sum, std::optional<std::string>& next_id) {
  std::size_t hashed = 0;
  int before = -1, after = -1;
  bool binary = false;
  std::string pre_id, post_id;
  next_id.reset();
  while (auto read = lines.next()) {
    std::string_view line = *read;
    std::string_view id_at = line;
    if (line.starts_with("commit ")) {
      id_at.remove_prefix(7);
    } else if (line.starts_with("From ")) {
      id_at.remove_prefix(5);
    } else if (line.starts_with("\\ ") && c_line(line).size() > 12) {
      continue;  // "\ No newline at end of file"
    }
    if (auto id = leading_id(id_at, hex)) {
      next_id = std::string(*id);
      break;
    }
    if (hashed == 0 && !line.starts_with("diff ")) continue;  // the commit's message
    if (before == -1) {
      if (line.starts_with("GIT binary patch") || line.starts_with("Binary files")) {
        // A binary file counts by the ids of its two sides.
        binary = true;
        before = 0;
        sum.update(pre_id);
        sum.update(post_id);
        sum.flush();
        continue;
      }
      if (line.starts_with("index ")) {
        std::string_view text = c_line(line);
        auto dots = text.find("..");
        if (dots != std::string_view::npos) {
          auto end = text.find(' ', dots);
          if (end == std::string_view::npos) end = text.size() - 1;
          pre_id = std::string(text.substr(6, dots - 6));
          post_id = std::string(text.substr(dots + 2, end > dots + 2 ? end - dots - 2 : 0));
        }
        continue;
      }
      if (line.starts_with("--- ")) {
        before = after = 1;
      } else if (!is_alpha(line.front())) {
        break;
      }
    }
    if (binary) {
      if (line.starts_with("diff ")) {
        binary = false;
        before = -1;
      }
      continue;
    }
    if (before == 0 && after == 0) {
      if (line.starts_with("@@ -")) {
        scan_hunk_header(line, before, after);
        continue;
      }
      if (!line.starts_with("diff ")) break;  // the end of the patch
      sum.flush();                            // the next file's header
      before = after = -1;
    }
    if (line.front() == '-' || line.front() == ' ') --before;
    if (line.front() == '+' || line.front() == ' ') --after;
    std::string kept = without_space(line);
    hashed += kept.size();
    sum.update(kept);
  }
  sum.flush();
  return hashed;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> stable_patch_ids(std::string_view diffs) {
  std::vector<std::pair<std::string, std::string>> found;
  // The hash is told by the first commit id's length.
  std::size_t hex = 40;
  for (Lines lines(diffs); auto line = lines.next();) {
    std::string_view id_at = line->starts_with("commit ") ? line->substr(7) : *line;
    if (leading_id(id_at, 64)) hex = 64;
    if (leading_id(id_at, 40)) break;
  }
  const EVP_MD* md = hex == 64 ? EVP_sha256() : EVP_sha1();
  Lines lines(diffs);
  std::optional<std::string> commit;
  // As patch-id, on to the end: lines after a patch's end are passed over up to the next commit.
  while (!lines.done()) {
    Sum sum(md);
    std::optional<std::string> next;
    const std::size_t hashed = one_patch(lines, hex, sum, next);
    if (hashed > 0 && commit) found.emplace_back(*commit, sum.hex());
    commit = std::move(next);
  }
  return found;
}

}  // namespace qv_git::driver
