# make run  - install what is missing, build, create the database when absent, start the server
#            (RUN_DIR, WCP_PASSWORD, SMTP_PORT, NNTP_PORT, WCP_PORT, DNS_SERVER: see scripts/run-local);
#            NOBUILD=1 starts the binary already in REL and builds nothing (the end-to-end
#            scenarios do, several at once over one build tree)
# make test - install what is missing, build with sanitizers, run every test
# make fuzz - a longer run of every fuzz target (FUZZ_SECONDS, default 60)
JOBS    ?= $(shell nproc)
ARGS    ?=
REL     := build/release
TST     := build/test
TSAN    := build/tsan
CMAKE   := cmake -G Ninja -Wno-dev

# What make run hands to scripts/run-local, through the environment only: a
# password never becomes a command word that a process list would show.
RUN_DIR   ?= run
SMTP_PORT ?= 2525
NNTP_PORT ?= 1119
WCP_PORT  ?= 2020
export RUN_DIR SMTP_PORT NNTP_PORT WCP_PORT WCP_PASSWORD DNS_SERVER

.PHONY: run test deps release testbuild tsan fuzz bench clean

deps:
	@scripts/install-deps

$(REL)/build.ninja: | deps
	$(CMAKE) -S . -B $(REL) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTOVEL_TESTS=OFF

release: deps $(REL)/build.ninja
	ninja -C $(REL) -j$(JOBS) tovel

run: $(if $(NOBUILD),,release)
	@scripts/run-local $(REL)/tovel $(ARGS)

$(TST)/build.ninja: | deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(TST) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOVEL_SANITIZE=ON

testbuild: deps $(TST)/build.ninja
	ninja -C $(TST) -j$(JOBS)

# Every stage timed, with a table at the end (scripts/run-tests): the
# sanitizer tree (clang; its fuzz targets link the same objects), all CTest
# cases at once (each in a network namespace of its own, end-to-end scenarios
# among them), the fuzz targets' short run, and the ThreadSanitizer cases.
test: deps $(TST)/build.ninja $(TSAN)/build.ninja
	@scripts/run-tests $(TST) $(TSAN) $(JOBS)

# The concurrency core's tests again under ThreadSanitizer (label tsan); only
# the executables those cases need are built, with line tables only.
$(TSAN)/build.ninja: | deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" -DTOVEL_TSAN=ON

tsan: deps $(TSAN)/build.ninja
	ninja -C $(TSAN) -j$(JOBS) tsan_tests
	cd $(TSAN) && ctest -L tsan --output-on-failure -j$(JOBS) --timeout 300

# A longer fuzz run of every target: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 60
fuzz: testbuild
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD=$(abspath $(TST)) scripts/run-fuzz

bench: deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVEL_TESTS=OFF -DTOVEL_BENCH=ON
	ninja -C build/bench -j$(JOBS)

clean:
	rm -rf build
