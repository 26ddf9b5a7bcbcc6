# Front door of the project. `make` builds everything, `make check` runs the
# fast tests, `make test` every test, `make package` makes the Debian
# package; each first installs the missing Debian packages it needs (as
# root), and no others: the lists in tools/packages/ (build.txt for `make`,
# boot.txt too for `make run`, package.txt for `make package`, every list for
# `make check` and `make test`). A target installs its lists before anything
# is configured or built, so `make` builds only what build.txt can build; what
# only the tests need is the CMake target test_programs, which `make test`
# builds after installing every list.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 180
BENCH_BUILD_DIR ?= build-bench
BENCH_FLAGS ?=

# The build trees are paths handed to the shell in single quotes, and the only
# paths `make clean` deletes: one with whitespace or a quote would split into
# other paths, and one holding the sources would delete them. Refused before
# any recipe runs.
empty :=
space := $(empty) $(empty)
tab := $(empty)	$(empty)
check_build_dir = $(strip \
  $(if $(strip $($1)),,$(error $1 is empty: give the build directory)) \
  $(if $(findstring $(space),$($1))$(findstring $(tab),$($1))$(findstring ',$($1)), \
    $(error $1 '$($1)' contains whitespace or a quote, which would split it in the recipes: give a path without)) \
  $(if $(filter / $(abspath $($1))/%,$(abspath $($1)) $(CURDIR)/), \
    $(error $1 '$($1)' holds the sources: give a directory of its own)))
$(call check_build_dir,BUILD_DIR)
$(call check_build_dir,BENCH_BUILD_DIR)

.PHONY: all deps deps-boot deps-package deps-test configure test check package clean fuzz bench soak deps-soak

# Prerequisites are steps in the order written, the lists first, even under
# `make -j` (the builds themselves run in parallel: JOBS).
.NOTPARALLEL:

all: configure
	cmake --build '$(BUILD_DIR)' -j $(JOBS)

deps:
	@tools/install-deps.sh build
deps-boot:
	@tools/install-deps.sh boot
deps-package:
	@tools/install-deps.sh package
deps-test:
	@tools/install-deps.sh

# The log stays inside the build tree, the only place a recipe writes.
configure: deps
	@mkdir -p '$(BUILD_DIR)' && cmake -S . -B '$(BUILD_DIR)' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) > '$(BUILD_DIR)/configure.log' \
	  || { cat '$(BUILD_DIR)/configure.log'; exit 1; }

# The tests need the fuzzer, the bench and the signed image too, which `make`
# alone leaves out. The package's tests build it from this tree themselves
# (CTest label package).
test: deps-test all
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target test_programs
	ctest --test-dir '$(BUILD_DIR)' --output-on-failure -j $(JOBS)

# The edit-compile-test loop: every test but the slow ones (labels e2e: QEMU
# boots; labgrid; lava-server: a whole LAVA lab; html: pages in a browser;
# package: the Debian package built and installed; fuzz; fresh-root: the two
# commands in a fresh Debian root). `make test` runs those too, before a merge.
check: deps-test all
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target check_programs
	ctest --test-dir '$(BUILD_DIR)' --output-on-failure -j $(JOBS) -LE '^(e2e|labgrid|lava-server|html|package|fuzz|fresh-root)$$'

# reboot-stress_VERSION_ARCH.deb (the programs and their documents) and
# reboot-stress-data_VERSION_all.deb (the image and the lab files) in the
# build tree, of what they hold, built first (not the tests).
package: deps-package configure
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target packaged_files
	cmake --build '$(BUILD_DIR)' --target package

clean:
	rm -rf '$(BUILD_DIR)'

# Fuzzing and benchmarks of the formatting engine (tests/fuzz, tests/bench).
# `make fuzz FUZZ_SECONDS=600` fuzzes longer; the corpus grows in the build tree.
# `make bench` builds a Release tree of its own, without sanitizers.

fuzz: configure
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target format_fuzzer
	tests/fuzz/run-fuzzer.sh '$(BUILD_DIR)/format_fuzzer' tests/fuzz/seeds tests/fuzz/format.dict \
	  '$(BUILD_DIR)/tests/fuzz/work' '$(FUZZ_SECONDS)'

bench: deps
	@tools/install-deps.sh bench
	@mkdir -p '$(BENCH_BUILD_DIR)' && cmake -S . -B '$(BENCH_BUILD_DIR)' -DCMAKE_BUILD_TYPE=Release \
	  -DREBOOT_STRESS_SANITIZE=OFF -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) > '$(BENCH_BUILD_DIR)/configure.log' \
	  || { cat '$(BENCH_BUILD_DIR)/configure.log'; exit 1; }
	cmake --build '$(BENCH_BUILD_DIR)' -j $(JOBS) --target format_bench cycle-monitor lava_log_gen
	tests/bench/run-bench.sh '$(BENCH_BUILD_DIR)/format_bench' '$(BENCH_BUILD_DIR)/bench' $(BENCH_FLAGS)
	tests/bench/run-lava-bench.sh '$(BENCH_BUILD_DIR)/cycle-monitor' '$(BENCH_BUILD_DIR)/lava_log_gen' \
	  '$(BENCH_BUILD_DIR)/bench'

# Opt-in, not part of `make test`: SOAK_CYCLES (200) cycles on QEMU with the
# machine's journal and its console both counted (tests/soak/journal-soak.sh);
# it prints both counts, the time and any disagreement. About an hour for 200.
SOAK_CYCLES ?= 200
deps-soak:
	@tools/install-deps.sh boot soak
soak: deps-soak image
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target cycle-monitor
	tests/soak/journal-soak.sh '$(SOAK_CYCLES)' '$(BUILD_DIR)'

# The disk image, Secure Boot signing and booting in QEMU (tools/image,
# tools/qemu). `make run` boots $(BUILD_DIR)/reboot-stress.img on the ovmf
# firmware with the console on this terminal (build/qemu-boot): ESC ESC stops
# the cycle, Ctrl-A X leaves QEMU.
# `make run SECURE_BOOT=1` boots the signed image on the firmware with the
# ovmf test keys enrolled. `make sign KEY=my.key CERT=my.pem` signs with your
# own pair; give KEY_PASSPHRASE in the environment rather than on the command
# line, where other users can read it.
.PHONY: image sign run
SECURE_BOOT ?=
secure_boot := $(filter 1 yes on,$(SECURE_BOOT))

image: configure
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target reboot_stress_image
	@echo Disk image: '$(BUILD_DIR)/reboot-stress.img'

sign: export KEY := $(KEY)
sign: export CERT := $(CERT)
sign: export KEY_PASSPHRASE := $(KEY_PASSPHRASE)
sign: deps-boot configure
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target reboot_stress_efi
	@tools/image/sign.sh '$(BUILD_DIR)/reboot-stress.efi' \
	  '$(BUILD_DIR)/reboot-stress-signed.efi' '$(BUILD_DIR)/reboot-stress-signed.img'

run: deps-boot $(if $(secure_boot),sign,image)
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target qemu-boot
	@echo "Booting in QEMU. Type ESC twice (ESC ESC) during the countdown to stop the reboot cycle:"
	@echo "a lone ESC waits 2 s in the firmware and misses prompts 2 and 1. Ctrl-A X leaves QEMU."
	@echo "(The firmware clears the screen: the terminal's title keeps these keys while QEMU runs.)"
	@'$(BUILD_DIR)/qemu-boot' $(if $(secure_boot),--secure-boot) \
	  '$(BUILD_DIR)/$(if $(secure_boot),reboot-stress-signed,reboot-stress).img' '$(BUILD_DIR)/qemu'

# Opt-in, not part of `make test`: the QEMU job through LAVA's real lava-run,
# unpacked into $(BUILD_DIR)/lava (nothing installed). LAVA_CYCLES=N for N cycles.
.PHONY: lava-check deps-lab
deps-lab:
	@tools/install-deps.sh lab
lava-check: deps-lab image
	tools/lava/lava-check.sh '$(BUILD_DIR)/reboot-stress.img' '$(BUILD_DIR)/lava' '$(or $(LAVA_CYCLES),2)'

# Opt-in: a whole LAVA lab on this machine (tools/lava/lava-lab): its own
# PostgreSQL, lava-server (API, scheduler, events) and one lava-worker on
# loopback, all under $(BUILD_DIR)/lava-lab, run the QEMU job submitted with
# lavacli, read it back over the REST API, make cycle-monitor's report from
# its log and stop again. The job's raw log and report:
# $(BUILD_DIR)/lava-lab/run/jobs/qemu/log.yaml and report.{json,csv,xml,html}.
# LAVA_CYCLES=N for N cycles.
.PHONY: lava-lab deps-lava-lab
deps-lava-lab:
	@tools/install-deps.sh boot lab lava-server
lava-lab: deps-lava-lab image
	cmake --build '$(BUILD_DIR)' -j $(JOBS) --target cycle-monitor
	tools/lava/lava-lab --monitor '$(BUILD_DIR)/cycle-monitor' '$(BUILD_DIR)/reboot-stress.img' \
	  '$(BUILD_DIR)/lava-lab' --job qemu 'cycles=$(or $(LAVA_CYCLES),2)'
