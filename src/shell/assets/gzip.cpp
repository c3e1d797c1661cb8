/*
 * Wraps zlib for gzip-framed data. Compression makes one deflate pass into a buffer sized by
 * deflateBound. Decompression inflates in 64 KiB chunks and succeeds only when zlib reports the
 * end of the stream.
 */
#include "shell/assets/gzip.hpp"

#include <zlib.h>

namespace zolvar::shell {
namespace {
constexpr int kGzipWindow = 15 + 16;  // zlib's flag for a gzip wrapper
}

std::string gzip_compress(std::string_view data) {
  z_stream zs{};
  // With the gzip wrapper and no header set, zlib writes mtime 0 and no name.
  deflateInit2(&zs, 9, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case output size, so a single Z_FINISH call can write the whole
  // stream; the string is then cut to what was actually written.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::optional<std::string> gzip_decompress(std::string_view data, std::size_t size_hint) {
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindow) != Z_OK) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[64 * 1024];
  int rc = Z_OK;
  // The loop repeats while inflate makes progress. Each pass appends whatever landed in the
  // buffer, so output of any size is gathered in 64 KiB pieces.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&zs);
  // Anything short of a completed stream, whether an error or input that ran out, yields nothing
  // rather than partial bytes.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace zolvar::shell
