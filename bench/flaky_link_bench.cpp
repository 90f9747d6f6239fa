// The flaky-link benchmark's driver (bench/flaky_link.sh): an 80 MB archive from the local
// HTTPS test server at a fixed rate, once whole and once with three cuts that the download
// resumes, with the shell's own waits between tries (1, 2 and 4 seconds).
// Usage: flaky_link_bench [megabytes a second]   (default 40)
// Prints both times, the bytes the server sent over the archive's size and the time over the
// uncut run plus the waits, with the aims.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modupdate/download.hpp"
#include "support/https_test_server.hpp"

namespace {

using namespace vantorix;
using Clock = std::chrono::steady_clock;

// Bytes that no compression shrinks, as in a real archive.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned seed = 1;
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// Seconds to download `path` whole; exits on a failure.
double download(testing::HttpsTestServer& server, const std::string& path,
                const std::string& digest) {
  const modupdate::ModManifest manifest{"1", server.url(path), digest, ""};
  auto options = server.http_options();
  options.stall_timeout = std::chrono::seconds(30);
  options.resume_waits = platform::download_resume_waits();
  const auto start = Clock::now();
  const auto archive = modupdate::download_package(manifest, options);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (!archive) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), archive.error().c_str());
    std::exit(1);
  }
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes_a_second = argc > 1 ? std::atof(argv[1]) : 40;
  const std::uint64_t rate = static_cast<std::uint64_t>(megabytes_a_second * 1e6);
  const std::string archive = noise(80'000'000);
  const std::string digest = modupdate::sha256_hex(archive);
  const std::uint64_t size = archive.size();

  testing::HttpsTestServer server;
  server.serve_flaky("/whole.zip", {.body = archive, .rate = rate});
  server.serve_flaky("/cut.zip",
                     {.body = archive, .rate = rate, .cuts = {size / 4, size / 2, size * 3 / 4}});
  const double whole = download(server, "/whole.zip", digest);
  const double cut = download(server, "/cut.zip", digest);
  const double waits = 1 + 2 + 4;
  const double sent = static_cast<double>(server.flaky_record("/cut.zip").bytes_sent) /
                      static_cast<double>(size);
  std::printf("archive          %.1f MB at %.1f MB/s\n", size / 1e6, megabytes_a_second);
  std::printf("uncut            %.2f s\n", whole);
  std::printf("three cuts       %.2f s (waits between tries %.0f s)\n", cut, waits);
  std::printf("bytes sent/size  %.4f (aim at most 1.02)\n", sent);
  std::printf("time ratio       %.4f = %.2f / (%.2f + %.0f) (aim at most 1.05)\n",
              cut / (whole + waits), cut, whole, waits);
  return 0;
}
