// The cost of one password hash and one password check (PBKDF2-HMAC-SHA-256,
// 600,000 iterations, 32-byte key) beside a bare OpenSSL derivation with the
// same parameters, so that any overhead of our own shows as the difference.
// Token digests are measured too: they are checked on every API request.

#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "config/credentials.h"

namespace {

constexpr char kPassword[] = "correct horse battery staple";

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = tw::config::HashPassword(kPassword);
    if (!hash) state.SkipWithError(hash.error().message().c_str());
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_CheckPassword(benchmark::State& state) {
  auto hash = tw::config::HashPassword(kPassword);
  if (!hash) {
    state.SkipWithError(hash.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = tw::config::CheckPassword(*hash, kPassword);
    if (!ok) state.SkipWithError("the password did not check");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RawOpenSslPbkdf2(benchmark::State& state) {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char key[32];
  const std::string password = kPassword;
  for (auto _ : state) {
    int ok =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                          tw::config::kPasswordIterations, EVP_sha256(), sizeof key, key);
    if (ok != 1) state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_RawOpenSslPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_HashToken(benchmark::State& state) {
  auto token = tw::config::NewToken();
  if (!token) {
    state.SkipWithError(token.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tw::config::HashToken(token->token));
}
BENCHMARK(BM_HashToken);

}  // namespace

BENCHMARK_MAIN();
