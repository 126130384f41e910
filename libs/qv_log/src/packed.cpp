#include "qv_log/packed.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>

namespace qv_log {

std::expected<void, std::string> unpack_into(ByteView data, std::uint64_t expected_len, Bytes& out) {
  auto failed = [](std::string message) { return std::unexpected(std::move(message)); };
  // One context per thread: making one per payload costs more than decompressing it.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return failed("out of memory");
  auto error_text = [](std::size_t code) -> std::string {
    return ZSTD_getErrorCode(code) == ZSTD_error_srcSize_wrong ? "incomplete frame" : ZSTD_getErrorName(code);
  };
  out.clear();
  // Our frames name their size: one call into a buffer of exactly that size.
  unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  if (size != ZSTD_CONTENTSIZE_ERROR && size != ZSTD_CONTENTSIZE_UNKNOWN && size == expected_len) {
    out.resize(size);
    std::size_t got = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(got)) return failed(error_text(got));
    if (got != size) return failed("incomplete frame");
    return {};
  }
  // The header's length is only a hint: a damaged row must not reserve gigabytes.
  out.reserve(std::min<std::uint64_t>(expected_len, std::uint64_t{1} << 26));
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  const std::size_t chunk = ZSTD_DStreamOutSize();
  std::size_t wanted = 0;  // 0 at the end of a frame; several frames follow each other
  ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
  while (in.pos < in.size || wanted != 0) {
    std::size_t before = out.size();
    out.resize(before + chunk);
    ZSTD_outBuffer buffer{out.data() + before, chunk, 0};
    wanted = ZSTD_decompressStream(context.get(), &buffer, &in);
    out.resize(before + buffer.pos);
    if (ZSTD_isError(wanted)) return failed(error_text(wanted));
    // All input taken, room left in the output, and still a frame open: the data was cut short.
    if (wanted != 0 && in.pos == in.size && buffer.pos < chunk) return failed("incomplete frame");
  }
  return {};
}

std::expected<Bytes, std::string> unpack(ByteView data, std::uint64_t expected_len) {
  Bytes out;
  if (auto done = unpack_into(data, expected_len, out); !done) return std::unexpected(std::move(done.error()));
  out.shrink_to_fit();  // a streamed frame's last chunk would otherwise leave its room with the payload
  return out;
}

}  // namespace qv_log
