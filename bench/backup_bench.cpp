// The costs of a save backup of a large world: WriteBackup (read, SHA-256,
// tar, zstd at kBackupZstdLevel, write), VerifyBackup (read, unzstd, untar,
// SHA-256), a bare read-and-hash pass (what hashing in a first pass before
// writing would add), and zstd levels 1, 3 and 6 through libarchive alone,
// which shows why kBackupZstdLevel is what it is.
//
// The world is generated once into a temporary folder: a map file of nine
// tenths of the size and player, tribe and backup files beside it, with
// content that zstd shrinks about as much as ARK saves (a third random, the
// rest repeating structure). Its size is TW_BACKUP_BENCH_MB megabytes (256
// by default, up to 2048). Each benchmark reports its input in bytes per
// second and the process's peak resident set (goals: at least 100 MB/s on
// one core and under 64 MB).

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "manager/backup_archive.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDefaultWorldMB = 256;
constexpr int64_t kMaxWorldMB = 2048;
constexpr int64_t kBytesPerMB = 1000 * 1000;
constexpr size_t kChunk = 1 << 20;
constexpr int kPlayerFiles = 60;
constexpr int kTribeFiles = 20;

int64_t worldBytes() {
  int64_t mb = kDefaultWorldMB;
  if (const char* env = getenv("TW_BACKUP_BENCH_MB"))
    mb = std::clamp<int64_t>(atoll(env), 1, kMaxWorldMB);
  return mb * kBytesPerMB;
}

double peakRssMiB() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss / 1024.0;
}

// One chunk of save-like bytes: a third random, the rest records that repeat
// with small changes.
void fillChunk(std::string& chunk, std::mt19937_64& rng) {
  chunk.resize(kChunk);
  const size_t random_part = kChunk / 3;
  for (size_t i = 0; i < random_part; i += 8) {
    const uint64_t v = rng();
    std::memcpy(chunk.data() + i, &v, std::min<size_t>(8, random_part - i));
  }
  for (size_t i = random_part; i < kChunk; i += 32) {
    char record[32];
    std::snprintf(record, sizeof record, "PrimalItem_%08x_Stack%04u\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(rng() % 64));
    std::memcpy(chunk.data() + i, record, std::min<size_t>(32, kChunk - i));
  }
}

void writeFile(const fs::path& path, int64_t bytes, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(kChunk)) {
    fillChunk(chunk, rng);
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, kChunk)));
  }
}

// The generated installation, made at first use and removed at exit.
struct World {
  fs::path dir;
  fs::path install;
  std::vector<std::string> files;
  int64_t bytes = 0;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "tw-backup-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl;
    install = dir / "install";
    bytes = worldBytes();
    std::mt19937_64 rng(42);
    const fs::path saved = install / "ShooterGame/Saved/SavedArks";
    const int64_t map_bytes = bytes * 9 / 10;
    writeFile(saved / "TheIsland.ark", map_bytes, rng);
    const int64_t rest = bytes - map_bytes;
    const int64_t each = rest / (kPlayerFiles + kTribeFiles + 1);
    for (int i = 0; i < kPlayerFiles; ++i) {
      writeFile(saved / ("7656119800000" + std::to_string(1000 + i) + ".arkprofile"), each, rng);
    }
    for (int i = 0; i < kTribeFiles; ++i) {
      writeFile(saved / (std::to_string(100000 + i) + ".arktribe"), each, rng);
    }
    writeFile(saved / "TheIsland_04.01.2027_10.00.00.ark",
              rest - each * (kPlayerFiles + kTribeFiles), rng);
    fs::create_directories(install / "ShooterGame/Saved/Config/LinuxServer");
    std::ofstream(install / "ShooterGame/Saved/Config/LinuxServer/GameUserSettings.ini")
        << "[ServerSettings]\nDifficultyOffset=1\n";
    files = tw::manager::CollectBackupFiles(install, "LinuxServer").value();
  }
  ~World() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

tw::manager::BackupManifest about() {
  tw::manager::BackupManifest m;
  m.server = "island-1";
  m.game = "ase";
  m.map = "TheIsland";
  m.time = tw::WallTime(std::chrono::seconds(1'800'000'000));
  m.reason = "manual";
  return m;
}

void report(benchmark::State& state, int64_t input_bytes, const fs::path& archive) {
  state.SetBytesProcessed(state.iterations() * input_bytes);
  state.counters["peak_rss_MiB"] = peakRssMiB();
  std::error_code ec;
  if (!archive.empty()) {
    state.counters["ratio"] = static_cast<double>(input_bytes) / fs::file_size(archive, ec);
  }
}

void BM_WriteBackup(benchmark::State& state) {
  World& w = world();
  const fs::path archive = w.dir / "bench.tar.zst";
  for (auto _ : state) {
    auto written = tw::manager::WriteBackup(archive, w.install, w.files, about());
    if (!written) {
      state.SkipWithError(written.error().message().c_str());
      return;
    }
  }
  report(state, w.bytes, archive);
}
BENCHMARK(BM_WriteBackup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_VerifyBackup(benchmark::State& state) {
  World& w = world();
  const fs::path archive = w.dir / "bench.tar.zst";
  if (!fs::exists(archive)) (void)tw::manager::WriteBackup(archive, w.install, w.files, about());
  for (auto _ : state) {
    auto verified = tw::manager::VerifyBackup(archive);
    if (!verified) {
      state.SkipWithError(verified.error().message().c_str());
      return;
    }
  }
  report(state, w.bytes, archive);
}
BENCHMARK(BM_VerifyBackup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Reading and hashing alone: the price of a first pass that would let the
// manifest come first.
void BM_ReadAndHashOnly(benchmark::State& state) {
  World& w = world();
  std::vector<char> block(tw::manager::kBackupBlockBytes);
  for (auto _ : state) {
    for (const std::string& rel : w.files) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      const int fd = ::open((w.install / rel).c_str(), O_RDONLY);
      for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
        EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(n));
      }
      ::close(fd);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_DigestFinal_ex(ctx, digest, &len);
      EVP_MD_CTX_free(ctx);
      benchmark::DoNotOptimize(digest);
    }
  }
  report(state, w.bytes, {});
}
BENCHMARK(BM_ReadAndHashOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The world through libarchive's tar and zstd at the level given, without
// hashing, into the null device.
void BM_ZstdLevel(benchmark::State& state) {
  World& w = world();
  const std::string level = std::to_string(state.range(0));
  std::vector<char> block(kChunk);
  for (auto _ : state) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_zstd(a);
    archive_write_set_filter_option(a, "zstd", "compression-level", level.c_str());
    archive_write_open_filename(a, "/dev/null");
    for (const std::string& rel : w.files) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, rel.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(fs::file_size(w.install / rel)));
      archive_write_header(a, entry);
      const int fd = ::open((w.install / rel).c_str(), O_RDONLY);
      for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
        archive_write_data(a, block.data(), static_cast<size_t>(n));
      }
      ::close(fd);
      archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
  }
  report(state, w.bytes, {});
}
BENCHMARK(BM_ZstdLevel)
    ->Arg(1)
    ->Arg(3)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
