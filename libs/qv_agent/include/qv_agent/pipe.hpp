#pragma once
// The two ends a line connection reads and writes: a file descriptor (an agent
// process's pipes), or an in-memory pipe for an agent that runs on a thread of
// this program. An in-memory pipe has no size limit, so a writer never waits.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace qv_agent::pipe {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Bytes placed at the start of `buffer`; 0 at the end of input, -1 on an error.
  virtual long read(char* buffer, std::size_t size) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // All of `bytes`, or false.
  virtual bool write(std::string_view bytes) = 0;
};

class FdReader : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override;
  long read(char* buffer, std::size_t size) override;

 private:
  int fd_;
};

class FdWriter : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override;
  bool write(std::string_view bytes) override;

 private:
  int fd_;
};

namespace detail {
struct Buffer {
  std::mutex lock;  // the "pipe lock"
  std::condition_variable changed;
  std::deque<char> bytes;
  bool closed = false;
};
}  // namespace detail

class PipeReader : public ByteReader {
 public:
  explicit PipeReader(std::shared_ptr<detail::Buffer> buffer) : buffer_(std::move(buffer)) {}
  // What is queued now (at most `size`); waits only while nothing is.
  long read(char* buffer, std::size_t size) override;

 private:
  std::shared_ptr<detail::Buffer> buffer_;
};

class PipeWriter : public ByteWriter {
 public:
  explicit PipeWriter(std::shared_ptr<detail::Buffer> buffer) : buffer_(std::move(buffer)) {}
  ~PipeWriter() override;  // closes the pipe: the reader sees the end once it has read everything
  bool write(std::string_view bytes) override;

 private:
  std::shared_ptr<detail::Buffer> buffer_;
};

// What becomes of a line longer than the limit.
enum class LongLines { Skip, Stop };
// Why reading ended.
enum class LinesEnd { Input, Stopped, TooLong };

// Calls `line` with every line read, without its line feed and a carriage
// return before it, the last one also when no line feed ends it, as bytes:
// whether they must be UTF-8 is the caller's to say. Stops at the end of input,
// a read error, or when `line` gives false. A line longer than `limit` is
// dropped whole and reading goes on, or reading stops as soon as it passes the
// limit. No more than `limit` bytes of a line and one read chunk are held.
LinesEnd read_lines(ByteReader& reader, std::size_t limit, LongLines long_lines,
                    const std::function<bool(std::string& line)>& line);

// A new, empty, open in-memory pipe.
std::pair<std::unique_ptr<PipeWriter>, std::unique_ptr<PipeReader>> pipe();

}  // namespace qv_agent::pipe
