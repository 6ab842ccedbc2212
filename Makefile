# make run  - install what is missing, build, create the database when absent, start the server
# make test - install what is missing, build with sanitizers, run every test
JOBS    ?= $(shell nproc)
ARGS    ?=
REL     := build/release
TST     := build/test
CMAKE   := cmake -G Ninja -Wno-dev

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

test: testbuild
	cd $(TST) && ctest --output-on-failure -j$(JOBS) --timeout 300
	@scripts/run-extra-tests $(TST)

bench: deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVEL_TESTS=OFF -DTOVEL_BENCH=ON
	ninja -C build/bench -j$(JOBS)

clean:
	rm -rf build
