# Tidewatch build entry points. See README.md.

# Parallel jobs: one per core, but no more than one per 1.5 GB of free memory.
JOBS ?= $(shell n=$$(nproc); m=$$(awk '/MemAvailable/ {print int($$2 / 1500000)}' /proc/meminfo); \
          [ "$$m" -lt 1 ] && m=1; echo $$(( n < m ? n : m )))
FUZZ_SECONDS ?= 30

.PHONY: build deps deps-dev release test test-default test-asan test-tsan test-browser test-ops \
        screenshots fuzz demo package clean

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# What building and running Tidewatch needs; deps-dev adds the tools of the
# tests, sanitizers, fuzzing, browser tests, packaging and operations checks.
deps:
	bash scripts/deps.sh

deps-dev:
	bash scripts/deps.sh dev

# The two programs alone, optimised, without tests (no GoogleTest needed).
release:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: deps-dev
	$(MAKE) build
	$(MAKE) test-default
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-browser
	$(MAKE) test-ops

test-default: build
	ctest --test-dir build/default -j $(JOBS) --output-on-failure

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan -j $(JOBS) --output-on-failure

# The thread-heavy suites under ThreadSanitizer; only their programs are built.
test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target config_test manager_test rcon_test web_test
	TSAN_OPTIONS=halt_on_error=1 \
	  ctest --test-dir build/tsan -L 'config|manager|rcon|web' -j $(JOBS) --output-on-failure

# The dashboard in headless Chromium (Debian's, never a downloaded one)
# against the binaries of build/default.
test-browser: build
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund
	cd tests/browser && TIDEWATCH_BIN_DIR=$(CURDIR)/build/default node --test --test-concurrency=1 suite.test.mjs

# The Debian package of build/default's program, its unit, and Tidewatch
# scraped by promtool and a real Prometheus (see tests/ops/check.sh).
test-ops: build
	bash tests/ops/check.sh build/default

# The overview, a server page, the players page and settings at 1400x900 and
# 390x844 in both themes, as PNG files in build/screenshots.
screenshots: build
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund
	cd tests/browser && TIDEWATCH_BIN_DIR=$(CURDIR)/build/default node screenshots.mjs $(CURDIR)/build/screenshots

# Runs every fuzz target for FUZZ_SECONDS, starting from its checked-in corpus.
fuzz: deps-dev
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f _fuzz); mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 build/fuzz/corpus/$$name fuzz/corpus/$$name; \
	done

demo: deps
	$(MAKE) release
	DEMO_BIN=$(CURDIR)/build/programs bash scripts/demo.sh

# build/tidewatch_VERSION_ARCH.deb from the release build.
package: deps
	bash scripts/deps.sh package
	$(MAKE) release
	bash packaging/build-deb.sh build/programs build

clean:
	rm -rf build
