# Tidewatch build entry points. See README.md.

# Parallel jobs: one per core, but no more than one per 1.5 GB of free memory.
JOBS ?= $(shell n=$$(nproc); m=$$(awk '/MemAvailable/ {print int($$2 / 1500000)}' /proc/meminfo); \
          [ "$$m" -lt 1 ] && m=1; echo $$(( n < m ? n : m )))
FUZZ_SECONDS ?= 30
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= 5

.PHONY: build deps deps-dev release test test-format test-default test-asan test-tsan test-browser test-ops \
        screenshots test-stress stress windows-deps windows test-windows fuzz demo \
        package clean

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
	$(MAKE) test-format
	$(MAKE) build
	$(MAKE) test-default
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-windows
	$(MAKE) test-browser
	$(MAKE) test-ops
	$(MAKE) test-stress

# Every tracked C++ file in the layout of .clang-format.
test-format:
	git ls-files '*.cpp' '*.h' ':!:tests/testdata/*' | xargs clang-format --dry-run --Werror

test-default: build
	ctest --test-dir build/default -j $(JOBS) --output-on-failure

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan -j $(JOBS) --output-on-failure

# Every test program under ThreadSanitizer, and the two programs the cli
# suite runs. The corpus replays (label fuzz) are left out: each is one thread
# feeding saved inputs to pure functions, with nothing to race.
TSAN_TARGETS = base_test config_test rcon_test ark_test fakeark_test manager_test cli_test \
               web_test tidewatch tidewatch-fakeark
test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS=halt_on_error=1 \
	  ctest --test-dir build/tsan -LE fuzz -j $(JOBS) --output-on-failure

# The dashboard in headless Chromium (Debian's, never a downloaded one)
# against the binaries of build/default.
test-browser: build
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund
	cd tests/browser && TIDEWATCH_BIN_DIR=$(CURDIR)/build/default node --test --test-concurrency=1 suite.test.mjs

# The Windows build: the libraries it links (built once into
# build/windows-deps), both programs, and the release zip under build/windows.
windows-deps:
	bash scripts/deps.sh windows
	JOBS=$(JOBS) bash scripts/windows-deps.sh

windows: windows-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target windows_zip

# Every test suite built for Windows and run under wine, in a private wine
# prefix under build/ that is set up once before the tests start; the
# end-to-end case watches the simulated servers of build/default.
test-windows: build windows
	cmake --build --preset windows -j $(JOBS)
	scripts/wine-run.sh cmd /C exit 0
	ctest --test-dir build/windows -j $(JOBS) --output-on-failure

# The Debian package of build/default's program, its unit, and Tidewatch
# scraped by promtool and a real Prometheus (see tests/ops/check.sh).
test-ops: build
	bash tests/ops/check.sh build/default

# The overview, a server page, the players page and settings at 1400x900 and
# 390x844 in both themes, as PNG files in build/screenshots.
screenshots: build
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund
	cd tests/browser && TIDEWATCH_BIN_DIR=$(CURDIR)/build/default node screenshots.mjs $(CURDIR)/build/screenshots

# Runs every fuzz target until FUZZ_RUNS executions or FUZZ_SECONDS seconds,
# FUZZ_JOBS at a time, starting from its checked-in corpus; prints
# executions and coverage per target and fails on any finding.
fuzz: deps-dev
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $$(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$$//')
	bash fuzz/run_all.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The stress campaign against the binaries of build/default: the short form
# of every group (a few minutes), and the full campaign with its 10-minute
# soak. Each prints a table of test, limit, measured and result.
test-stress: build
	timeout 600 python3 tests/stress/stress.py --short --bin build/default

stress: build
	timeout 3600 python3 tests/stress/stress.py --bin build/default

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
