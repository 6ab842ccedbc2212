# make run  - install what is missing, build, create the database when absent, start the server
#            (RUN_DIR, WCP_PASSWORD, SMTP_PORT, NNTP_PORT, WCP_PORT, DNS_SERVER: see scripts/run-local)
# make test - install what is missing, build with sanitizers, run every test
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

.PHONY: run test deps release testbuild tsan bench clean

deps:
	@scripts/install-deps

$(REL)/build.ninja: | deps
	$(CMAKE) -S . -B $(REL) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTOVEL_TESTS=OFF

release: deps $(REL)/build.ninja
	ninja -C $(REL) -j$(JOBS) tovel

run: release
	@scripts/run-local $(REL)/tovel $(ARGS)

$(TST)/build.ninja: | deps
	$(CMAKE) -S . -B $(TST) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOVEL_SANITIZE=ON

testbuild: deps $(TST)/build.ninja
	ninja -C $(TST) -j$(JOBS)

# The end-to-end scenarios (label e2e) hold fixed loopback addresses that
# other tests use too, so they run as a stage of their own, one at a time.
test: testbuild
	cd $(TST) && ctest --output-on-failure -j$(JOBS) --timeout 300 -LE e2e
	cd $(TST) && ctest --output-on-failure -L e2e --timeout 300
	@$(MAKE) --no-print-directory tsan
	@scripts/run-extra-tests $(TST)

# The concurrency core's tests again under ThreadSanitizer (label tsan).
$(TSAN)/build.ninja: | deps
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOVEL_TSAN=ON

tsan: deps $(TSAN)/build.ninja
	ninja -C $(TSAN) -j$(JOBS) tsan_tests
	cd $(TSAN) && ctest -L tsan --output-on-failure -j$(JOBS) --timeout 300

bench: deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVEL_TESTS=OFF -DTOVEL_BENCH=ON
	ninja -C build/bench -j$(JOBS)

clean:
	rm -rf build
