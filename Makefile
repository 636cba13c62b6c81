# The newcomer's entry points: `make demo` cuts the sample archive, `make test` runs every test.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The end-to-end tests spend most of their time waiting on the programs they run (GNU parallel,
# Slurm, kills): three times as many at once as there are cores keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
DEMO := demo

.PHONY: deps release asan tsan demo network test format-check install bench clean

deps:
	@scripts/install-deps

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# The threads of the converter and of SDS decoding under ThreadSanitizer (only the tests that run them).
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

demo: release
	@scripts/demo build/release $(DEMO)

network: release
	@scripts/network build/release $(DEMO)

# The sources as .clang-format lays them out: a change that is not formatted fails the tests.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

test: format-check release
	@# The release tests run while the sanitizer build is made, the sanitizer tests while the
	@# ThreadSanitizer build is made (the tests mostly wait on the programs they run); each
	@# into its log, shown when all ended.
	@mkdir -p build; ctest --preset release -j $(TEST_JOBS) > build/release/tests.log 2>&1 & release=$$!; \
	$(MAKE) --no-print-directory asan > build/asan-build.log 2>&1; asanbuild=$$?; \
	if [ $$asanbuild -eq 0 ]; then \
	  $(MAKE) --no-print-directory tsan > build/tsan-build.log 2>&1 & tsan=$$!; \
	  ctest --preset asan -j $(TEST_JOBS) > build/asan/tests.log 2>&1; asan=$$?; \
	  wait $$tsan; tsanbuild=$$?; \
	else asan=1; tsanbuild=1; fi; \
	wait $$release; rel=$$?; \
	echo "== release tests"; cat build/release/tests.log; \
	if [ $$asanbuild -ne 0 ]; then echo "== the asan build failed"; cat build/asan-build.log; \
	else echo "== asan tests"; cat build/asan/tests.log; fi; \
	if [ $$asanbuild -eq 0 ] && [ $$tsanbuild -ne 0 ]; then echo "== the tsan build failed"; cat build/tsan-build.log; fi; \
	test $$rel -eq 0 && test $$asan -eq 0 && test $$tsanbuild -eq 0
	@# ThreadSanitizer needs the address layout of a kernel without high-entropy randomisation;
	@# where the kernel randomises more, the tests run with randomisation off when allowed.
	if setarch $$(uname -m) -R true 2>/dev/null; then setarch $$(uname -m) -R ctest --preset tsan -j $(TEST_JOBS); \
	else ctest --preset tsan -j $(TEST_JOBS); fi

install: release
	cmake --install build/release --prefix $(PREFIX)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCH=ON -DQUARVEL_TESTS=OFF >/dev/null
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/quarvel_bench
	build/bench/bench/bench_times
	bench/speed.sh build/bench
	bench/network.sh build/bench

clean:
	rm -rf build $(DEMO)
