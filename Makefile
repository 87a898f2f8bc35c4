# Two commands do everything on a fresh Debian machine:
#   make demo   build everything, pack the sample screensaver, install it under Wine
#   make test   build every preset and run every test
JOBS ?= $(shell nproc)
# win32 first: the host packager embeds the stub that it builds.
PRESETS := win32 native asan fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build test demo bench fuzz clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

all: build

deps:
	./scripts/install-deps.sh

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test: build $(addprefix test-,$(PRESETS))

# A short run of every fuzz target; `make fuzz` runs them longer.
test-fuzz:
	./scripts/fuzz.sh 5

fuzz: deps build-fuzz
	./scripts/fuzz.sh $(FUZZ_SECONDS)

test-native test-asan:
	ctest --preset $(subst test-,,$@) -j $(JOBS)

# Windows programs, GUI ones among them, run under Wine on a virtual display.
test-win32:
	./scripts/wine-prefix.sh build/wineprefix
	xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win32 -j $(JOBS)

demo: build
	./scripts/demo.sh

# Repetitions interleaved over the same minutes, as medians and bests: on a
# shared machine one run of each says little.
BENCH_REPETITIONS ?= 10
bench: deps build-native
	./build/native/bench/codec_bench --benchmark_counters_tabular=true \
		--benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_enable_random_interleaving=true \
		--benchmark_report_aggregates_only=true

clean:
	rm -rf build
