# Tidewatch build entry points. See README.md.

# Parallel jobs: one per core, but no more than one per 1.5 GB of free memory.
JOBS ?= $(shell n=$$(nproc); m=$$(awk '/MemAvailable/ {print int($$2 / 1500000)}' /proc/meminfo); \
          [ "$$m" -lt 1 ] && m=1; echo $$(( n < m ? n : m )))
FUZZ_SECONDS ?= 30

.PHONY: build deps test test-default test-asan test-tsan test-browser test-windows windows windows-deps fuzz demo clean

build:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

deps:
	bash scripts/deps.sh

test: deps
	$(MAKE) build
	$(MAKE) test-default
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-browser
	$(MAKE) test-windows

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

# The Windows build: the libraries it links (built once into
# build/windows-deps), both programs, and the release zip under build/windows.
windows-deps:
	JOBS=$(JOBS) bash scripts/windows-deps.sh

windows: windows-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target windows_zip

# Every test suite built for Windows and run under wine, in a private wine
# prefix under build/ that is set up once before the tests start.
test-windows: windows
	cmake --build --preset windows -j $(JOBS)
	scripts/wine-run.sh cmd /C exit 0
	ctest --test-dir build/windows -j $(JOBS) --output-on-failure

# Runs every fuzz target for FUZZ_SECONDS, starting from its checked-in corpus.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f _fuzz); mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 build/fuzz/corpus/$$name fuzz/corpus/$$name; \
	done

demo: deps
	$(MAKE) build
	bash scripts/demo.sh

clean:
	rm -rf build
