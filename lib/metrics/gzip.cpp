/*
 * Compresses a whole buffer in one zlib call, returning an Error when zlib cannot start or finish.
 */
#include "lib/metrics/gzip.hpp"

#include <zlib.h>

namespace quorvin::metrics {

Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  constexpr int kGzipWindow = 15 + 16;  // 32 KiB window with a gzip header and trailer
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error::New("gzip: cannot start compression");
  }
  // deflateBound, asked after the initialization, covers the worst case including the gzip
  // wrapper, so one Z_FINISH call can complete without growing the output.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Comes before the status check, so zlib's state is freed on failure too.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return Error::New("gzip: compression failed");
  return out;
}

}  // namespace quorvin::metrics
