# The two commands of the README: `make run` and `make test`.
VERSION ?= devel
JOBS ?= $(shell nproc)
BUILD := build
BENCH_BUILD := build-bench
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 300

.PHONY: deps deps-dev build run test check bench clean fuzz fuzz-build soak

# What the executable and the package need; deps-dev adds the tools of the tests and benchmarks.
deps:
	./scripts/deps

deps-dev:
	./scripts/deps-dev

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVIN_SANITIZE=ON -DQUORVIN_VERSION=$(VERSION)

build: deps-dev $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo site on the default target port, the gate on its defaults: open http://localhost:8923
run: build
	./scripts/run-demo $(BUILD)/quorvin

# Every suite, the concurrency tests under ThreadSanitizer, a short run of each fuzz target over
# its kept corpus, then the style check.
test: build fuzz-build tsan-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(TSAN_RUN)
	./fuzz/run $(FUZZ_BUILD) 5 2
	./scripts/check $(BUILD) $(JOBS)

# clang-format (no changes allowed) and clang-tidy-16 over the tree.
check: build
	./scripts/check $(BUILD) $(JOBS)

# The fuzz targets need clang; they build apart from the main tree.
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVIN_FUZZ=ON

fuzz-build: deps-dev $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzz_all -j $(JOBS)

# Longer fuzzing (FUZZ_SECONDS per target); new inputs are merged into the kept corpus.
fuzz: fuzz-build
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)
	./fuzz/merge $(FUZZ_BUILD)

# The concurrency tests (server, send batch, proxy, expiring map, gate) under ThreadSanitizer,
# also run by `test`.
TSAN_BUILD := build-tsan
TSAN_TESTS := net_server_test net_proxy_test net_proxy_child decaymap_test gate_test
TSAN_RUN := cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
  -R '^(Server|Writer|SendBatch[A-Za-z]*|ReverseProxy|ReverseProxyTls|ProxyStreaming|HttpGet|DecayMap[A-Za-z]*|Gate|AdmissionTable)[.]'
.PHONY: tsan tsan-build
tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_TSAN=ON
	cmake --build $(TSAN_BUILD) --target $(TSAN_TESTS) -j $(JOBS)

tsan: tsan-build
	$(TSAN_RUN)

# Ten minutes of mixed traffic at 1,000 connections against a Release build; not part of `test`.
SOAK_BUILD := build-soak
soak: deps-dev
	cmake -S . -B $(SOAK_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TESTS=OFF \
	  -DQUORVIN_VERSION=$(VERSION)
	cmake --build $(SOAK_BUILD) --target quorvin -j $(JOBS)
	/usr/bin/python3 tests/soak/soak.py $(SOAK_BUILD)/quorvin

bench: deps-dev
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TESTS=OFF \
	  -DQUORVIN_BENCH=ON -DQUORVIN_VERSION=$(VERSION)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./bench/run $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(SOAK_BUILD) $(TSAN_BUILD)

# The Debian package from a Release build without sanitizers: build-package/quorvin_<version>_<arch>.deb
PACKAGE_BUILD := build-package
.PHONY: package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_SANITIZE=OFF \
	  -DQUORVIN_TESTS=OFF -DQUORVIN_VERSION=$(VERSION)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package
