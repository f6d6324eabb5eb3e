# Quick start: `make run` builds (Release) and runs the tool on the bundled sample;
# `make test` builds and runs every test. Both install missing Debian packages first.
BUILD   ?= build
MAKEFLAGS += --no-print-directory
JOBS    ?= $(shell nproc)
WERROR  ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

# What a build needs, and what the benchmark and fuzz stages need on top.
PKGS       := cmake make g++ pkg-config libspng-dev libdeflate-dev libgtest-dev libgmock-dev \
              nlohmann-json3-dev libcli11-dev libxcb1-dev libxcb-shm0-dev
BENCH_PKGS := libbenchmark-dev python3-opencv  # python3-opencv: bench/opencv_batch.py
BENCH_PKGS += xvfb ffmpeg  # the capture benchmark's X server and its anchor, ffmpeg's x11grab
FUZZ_PKGS  := clang libclang-rt-14-dev
# What the tests need beyond a build, one list for `make test` everywhere, CI or not (add a
# test's packages here): the calibration page's browser test (chromium, with a font for its
# screenshot), the capture tests' X server (xvfb) and the X client they read beside xwd
# (x11-apps: xlogo, xwd), the page's Node tests (nodejs).
TEST_PKGS  := chromium fonts-liberation xvfb x11-apps nodejs

.PHONY: all configure build run check golden test test-slow bench sanitize tsan fuzz deps deps-bench deps-fuzz deps-test sample format clean

all: build

deps:
	@tools/ensure-packages $(PKGS)
deps-bench:
	@tools/ensure-packages $(PKGS) $(BENCH_PKGS)
deps-fuzz:
	@tools/ensure-packages $(PKGS) $(FUZZ_PKGS)
deps-test:
	@tools/ensure-packages $(PKGS) $(TEST_PKGS)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DD2R_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the tool it runs, not the tests.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target d2r-debug
	./$(BUILD)/cmd/debug/d2r-debug

# d2r-debug on a screenshot of one's own, in a folder of its own (build/check): the working
# copy's testdata/d2r_1080p.png stays the bundled sample.
check: configure
	@test -n "$(SHOT)" || { echo "usage: make check SHOT=path/to/screenshot.png" >&2; exit 2; }
	@test -f "$(SHOT)" || { echo "make check: no file $(SHOT)" >&2; exit 2; }
	@cmake --build $(BUILD) -j $(JOBS) --target d2r-debug
	@rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check/testdata && cp "$(SHOT)" $(BUILD)/check/testdata/d2r_1080p.png
	@cd $(BUILD)/check && $(abspath $(BUILD))/cmd/debug/d2r-debug; status=$$?; \
	  echo "(the report of $(SHOT); crops in $(BUILD)/check/testdata/debug/)"; exit $$status

# Records the golden report, testdata/expected_report.txt: d2r-debug's report of the bundled
# sample with the shipped defaults. Only after changing DefaultConfig on purpose.
golden: configure
	@cmake --build $(BUILD) -j $(JOBS) --target d2r-debug pristine_sample
	@rm -rf $(BUILD)/golden && mkdir -p $(BUILD)/golden/testdata && cp $(BUILD)/testdata/d2r_1080p.png $(BUILD)/golden/testdata/
	@cd $(BUILD)/golden && $(abspath $(BUILD))/cmd/debug/d2r-debug > report.txt
	@mv $(BUILD)/golden/report.txt testdata/expected_report.txt
	@echo "recorded testdata/expected_report.txt; git diff testdata/expected_report.txt shows what changed"

# Every test but those labelled slow. ctest shows a skipped test only as "Skipped"; show-skips
# adds the reason the test gave.
test: deps-test build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow || status=$$?; \
	  tools/show-skips $(BUILD); exit $$status

# The slow tests alone (a copy of the sources rebuilt and tested): CI runs them once.
test-slow: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L slow

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps-fuzz deps-test
	CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD2R_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
	cmake --build build-asan -j $(JOBS)
	@status=0; ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE slow || status=$$?; \
	  tools/show-skips build-asan; exit $$status

# The tests of what runs on threads (the base layer with the executor, the page writer, the
# calibrator's command-line tests with the program) under ThreadSanitizer (clang).
TSAN_TESTS := pkg/base/base_test cmd/calibrate/page/page_writer_test cmd/calibrate/calibrate_cli_test
tsan: deps-fuzz deps-test
	CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD2R_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(notdir $(TSAN_TESTS)) d2r-calibrate
	@for t in $(TSAN_TESTS); do \
	  echo "tsan: $$t"; TSAN_OPTIONS=halt_on_error=1 build-tsan/$$t --gtest_brief=1 || exit 1; \
	done

FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD2R_TESTS=OFF -DD2R_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	tools/run-fuzzers build-fuzz $(FUZZ_SECONDS)

# Installs libbenchmark-dev and python3-opencv (the OpenCV comparison; apt brings its
# dependencies, some 300 packages), builds build-bench (Release) and runs bench/run.
bench: deps-bench
	@echo "make bench: A/B runs of d2r-debug and of d2r-calibrate against baselines, the accuracy run, capture against ffmpeg x11grab, micro-benchmarks (build-bench/)"
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DD2R_TESTS=OFF -DD2R_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench

# Redraws the bundled synthetic screenshot.
sample: build
	./$(BUILD)/tools/gensample/gensample testdata/d2r_1080p.png

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-bench testdata/debug
