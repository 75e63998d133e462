# The two commands of the README: `make run` and `make test`.
VERSION ?= devel
JOBS ?= $(shell nproc)
BUILD := build
BENCH_BUILD := build-bench

.PHONY: deps build run test bench clean

deps:
	./scripts/deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVIN_SANITIZE=ON -DQUORVIN_VERSION=$(VERSION)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo site on the default target port, the gate on its defaults: open http://localhost:8923
run: build
	./scripts/run-demo $(BUILD)/quorvin

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TESTS=OFF \
	  -DQUORVIN_BENCH=ON -DQUORVIN_VERSION=$(VERSION)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./bench/run $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)

# The Debian package from a Release build without sanitizers: build-package/quorvin_<version>_<arch>.deb
PACKAGE_BUILD := build-package
.PHONY: package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIN_SANITIZE=OFF \
	  -DQUORVIN_TESTS=OFF -DQUORVIN_VERSION=$(VERSION)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package
