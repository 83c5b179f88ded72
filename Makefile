# The front door. The build itself is described in CMakeLists.txt.

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all test demo bench install format tidy clean

all:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs

test:
	cmake -S . -B $(BUILD) -DRQ_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

# The everyday cycle, run by the programs just built, in a directory of its own.
demo: all
	examples/demo.sh $(BUILD)/bin

# Times the programs against cp, diff and gzip, on data made in a memory-backed directory.
BENCH_DIR ?= $(if $(wildcard /dev/shm),/dev/shm,/tmp)/rq-bench
bench: all
	cmake --build $(BUILD) -j $(JOBS) --target rq_bench
	$(BUILD)/bench/rq_bench $(BUILD)/bin $(BENCH_DIR) $(BENCH_FLAGS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

# The checks in .clang-tidy over every source, tests and benchmark too; any finding fails. It reads
# a configuration of its own, since clang cannot read the precompiled header that gcc makes.
TIDY_FOLDERS = platform|store|checkin|programs|report|maintain|tests|bench
TIDY_BUILD = $(BUILD)-tidy
tidy:
	cmake -S . -B $(TIDY_BUILD) -DRQ_TESTS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON $(CMAKE_FLAGS)
	run-clang-tidy -p $(TIDY_BUILD) -j $(JOBS) -quiet '$(CURDIR)/($(TIDY_FOLDERS))/' >$(TIDY_BUILD)/tidy.log 2>&1 \
	  || { grep -v -e '^clang-tidy' -e ' warnings\? generated\.$$' -e 'Suppressed' -e 'Use -header-filter' \
	         -e 'Use -system-headers' $(TIDY_BUILD)/tidy.log; exit 1; }

clean:
	rm -rf $(BUILD) $(TIDY_BUILD)
