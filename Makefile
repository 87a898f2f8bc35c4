# The commands that do everything on a fresh Debian machine:
#   make demo   build what the demo needs, pack the sample screensaver, install it under Wine
#   make test   build every preset and run every test
#   make test-win32  run the 32-bit installer users get (in an emulated machine
#               where 32-bit programs cannot run: slow, see the README)
JOBS ?= $(shell nproc)
# win32 and win64 first: the host packager embeds the stubs that they build.
PRESETS := win32 win64 native asan fuzz
FUZZ_SECONDS ?= 60
# The Windows build whose programs run under Wine: win32 where 32-bit Wine
# starts, else win64 (scripts/wine-env.sh decides; SS_WINE_ARCH forces it).
# `test` and `demo` set it from that one probe and say which and why.
WINE_ARCH ?=

.PHONY: all deps build test demo bench fuzz clean tests-under-wine demo-under-wine \
	$(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS) windows)

all: build

deps:
	./scripts/install-deps.sh

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test: deps
	@arch=$$(./scripts/wine-env.sh choose) && \
		$(MAKE) --no-print-directory tests-under-wine WINE_ARCH=$$arch

tests-under-wine: $(addprefix build-,$(PRESETS) $(WINE_ARCH)) $(addprefix test-,native asan fuzz windows)

# A short run of every fuzz target; `make fuzz` runs them longer.
test-fuzz:
	./scripts/fuzz.sh 5

fuzz: deps build-fuzz
	./scripts/fuzz.sh $(FUZZ_SECONDS)

test-native test-asan:
	ctest --preset $(subst test-,,$@) -j $(JOBS)

# Windows programs, GUI ones among them, run under Wine on a virtual display.
# Now and then Wine ends a program at its start without a word (an installer
# that asks nothing ended with "declined", a scrpack.exe ended before it said
# anything): a test that fails runs once more, and the log keeps the failed
# run's output. A test fails when both runs fail.
test-windows:
	SS_WINE_ARCH=$(WINE_ARCH) ./scripts/wine-prefix.sh
	xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset $(WINE_ARCH) -j $(JOBS) --repeat until-pass:2

# The win32 build's Windows tests under 32-bit Wine, or where it cannot start,
# the 32-bit installer run inside an emulated machine (scripts/test-win32.sh).
test-win32: deps
	./scripts/test-win32.sh

demo: deps
	@arch=$$(./scripts/wine-env.sh choose) && \
		$(MAKE) --no-print-directory demo-under-wine WINE_ARCH=$$arch

# Only what the demo uses: the stub and the sample of the Windows build that
# runs here, and the host packager.
demo-under-wine:
	cmake --preset $(WINE_ARCH) >/dev/null
	cmake --build --preset $(WINE_ARCH) -j $(JOBS) --target installer aquarium_sample
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target scrpack
	SS_WINE_ARCH=$(WINE_ARCH) ./scripts/demo.sh

# Repetitions interleaved over the same minutes, as medians and bests: on a
# shared machine one run of each says little.
BENCH_REPETITIONS ?= 10
bench: deps build-native
	./build/native/bench/codec_bench --benchmark_counters_tabular=true \
		--benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_enable_random_interleaving=true \
		--benchmark_report_aggregates_only=true
	BENCH_RUNS=$(BENCH_REPETITIONS) ./bench/versus_gzip.sh
	BENCH_RUNS=$(BENCH_REPETITIONS) ./bench/build_jobs.sh

clean:
	rm -rf build
