/*
 * Exercises the in-memory pipe from both ends: a reader blocks until bytes or the end arrive,
 * queued bytes come out before the end does, and a writer does not depend on a reader. Reads go
 * through read_some, which turns the end into an empty string.
 */
#include "qv_agent/pipe.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace qv_agent::pipe {
namespace {

using namespace std::chrono_literals;

std::string read_some(PipeReader& reader, std::size_t size) {
  std::string buffer(size, '\0');
  long got = reader.read(buffer.data(), size);
  // A negative result is mapped to 0 first, since cast to an unsigned size it would become huge.
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

TEST(InMemoryPipe, AReaderWaitsForBytesAndTakesWhatIsQueued) {
  auto [writer, reader] = pipe();
  auto first = std::async(std::launch::async, [&r = *reader] { return read_some(r, 4); });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(writer->write("0123456789"));
  EXPECT_EQ(first.get(), "0123");
  EXPECT_EQ(read_some(*reader, 4), "4567");
  // Ten bytes in reads of four leave two, and the last read returns those instead of waiting for
  // more.
  EXPECT_EQ(read_some(*reader, 4), "89");
}

TEST(InMemoryPipe, TheEndComesAfterEverythingWritten) {
  auto [writer, reader] = pipe();
  ASSERT_TRUE(writer->write("hello"));
  writer.reset();
  EXPECT_EQ(read_some(*reader, 16), "hello");
  EXPECT_EQ(read_some(*reader, 16), "");
}

TEST(InMemoryPipe, DroppingTheWriterWakesAWaitingReader) {
  auto [writer, reader] = pipe();
  auto waiting = std::async(std::launch::async, [&r = *reader] { return read_some(r, 8); });
  std::this_thread::sleep_for(20ms);
  writer.reset();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "");
}

TEST(InMemoryPipe, WritesSucceedWithoutAReaderAndNeverWait) {
  auto [writer, reader] = pipe();
  reader.reset();
  EXPECT_TRUE(writer->write(std::string(1 << 20, 'x')));  // far more than an OS pipe holds
}

}  // namespace
}  // namespace qv_agent::pipe
