/*
 * Byte streams over file descriptors or over memory shared by two threads, and the splitting of
 * such a stream into lines. read_lines() sees only a ByteReader, whose read() gives a count above
 * 0 for data and 0 or less for the end, so both kinds serve it alike. The two ends from pipe()
 * share one buffer under its lock; destroying the writer is what tells the reader that no more
 * comes.
 */
#include "qv_agent/pipe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qv_git/process.hpp"

namespace qv_agent::pipe {

FdReader::~FdReader() {
  if (fd_ >= 0) ::close(fd_);
}

long FdReader::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

FdWriter::~FdWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool FdWriter::write(std::string_view bytes) {
  // Writing to a pipe that nobody reads any more raises SIGPIPE, which by default ends the
  // process; the guard is there for that.
  qv_git::process::PipeSignalGuard no_sigpipe;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

long PipeReader::read(char* buffer, std::size_t size) {
  std::unique_lock guard(buffer_->lock);
  // Bytes left when the writer closes are still handed out first, so for a size above 0 the result
  // is 0 only once the buffer is drained.
  buffer_->changed.wait(guard, [&] { return !buffer_->bytes.empty() || buffer_->closed; });
  std::size_t count = std::min(size, buffer_->bytes.size());
  std::copy_n(buffer_->bytes.begin(), count, buffer);
  buffer_->bytes.erase(buffer_->bytes.begin(), buffer_->bytes.begin() + static_cast<std::ptrdiff_t>(count));
  return static_cast<long>(count);
}

bool PipeWriter::write(std::string_view bytes) {
  {
    std::lock_guard guard(buffer_->lock);
    buffer_->bytes.insert(buffer_->bytes.end(), bytes.begin(), bytes.end());
  }
  buffer_->changed.notify_all();
  return true;
}

PipeWriter::~PipeWriter() {
  {
    std::lock_guard guard(buffer_->lock);
    buffer_->closed = true;
  }
  buffer_->changed.notify_all();
}

LinesEnd read_lines(ByteReader& reader, std::size_t limit, LongLines long_lines,
                    const std::function<bool(std::string& line)>& line) {
  constexpr std::size_t kChunk = 65536;
  std::string buffer;
  bool dropping = false;  // inside a line past the limit: skip to its end
  auto append = [&](std::string_view piece) {
    // Grown by hand, as doubling would reserve up to twice the limit.
    std::size_t needed = buffer.size() + piece.size();
    // With a limit of 65536 and a capacity of 40000, a need of 50000 reserves 65536, not 80000.
    if (needed > buffer.capacity()) buffer.reserve(std::min(std::max(needed, 2 * buffer.capacity()), limit));
    buffer.append(piece);
  };
  auto deliver = [&]() {
    std::string whole;
    whole.swap(buffer);
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    bool more = line(whole);
    // A small buffer serves the next line; a large one goes with its line.
    if (whole.capacity() <= kChunk) {
      whole.clear();
      buffer.swap(whole);
    }
    return more;
  };
  char chunk[kChunk];
  for (;;) {
    long got = reader.read(chunk, sizeof chunk);
    if (got <= 0) break;
    std::string_view rest(chunk, static_cast<std::size_t>(got));
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view piece = rest.substr(0, end);
      if (!dropping) {
        // The limit counts a line without its '\n' but with its '\r'; a line of exactly the limit
        // passes.
        if (buffer.size() + piece.size() > limit) {
          if (long_lines == LongLines::Stop) return LinesEnd::TooLong;
          dropping = true;
          std::string().swap(buffer);
        } else {
          append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      // This newline ends the dropped line, of which nothing is delivered; the next line starts
      // with an empty buffer.
      if (dropping) {
        dropping = false;
        continue;
      }
      if (!deliver()) return LinesEnd::Stopped;
    }
  }
  // A last line without a newline is delivered too, unless it was being dropped.
  if (!dropping && !buffer.empty() && !deliver()) return LinesEnd::Stopped;
  return LinesEnd::Input;
}

std::pair<std::unique_ptr<PipeWriter>, std::unique_ptr<PipeReader>> pipe() {
  auto buffer = std::make_shared<detail::Buffer>();
  return {std::make_unique<PipeWriter>(buffer), std::make_unique<PipeReader>(buffer)};
}

}  // namespace qv_agent::pipe
