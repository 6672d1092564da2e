# `make demo` runs a real job in a private folder; `make test` builds and runs every test.
# Both install what they need first, so each is the only command a fresh machine needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo install tsan clean

all: build

deps:
	tools/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DSTOVANE_WERROR=ON $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(PREFIX))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	tools/demo $(BUILD_DIR)

# The programs, the default filter lists, the systemd unit and the tmpfiles entry (under PREFIX,
# /usr/local by default; DESTDIR is honoured). Then, as root:
#   systemd-tmpfiles --create && systemctl daemon-reload && systemctl enable --now stovane-daemon
install: build
	cmake --install $(BUILD_DIR)

# The engine's tests built with ThreadSanitizer, in their own build folder.
tsan: deps
	cmake -S . -B build-tsan -DSTOVANE_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target stovane_engine_tests
	STOVANE_BUILD_DIR=$(CURDIR)/build-tsan build-tsan/engine/stovane_engine_tests

clean:
	rm -rf $(BUILD_DIR)
