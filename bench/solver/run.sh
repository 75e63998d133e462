#!/bin/sh
# The browser solver's hashing rate against native OpenSSL on the same cores, and first solves
# in fresh browsers for the former and the current solver; see solver.mjs for the settings.
exec node "$(dirname "$0")/solver.mjs" "${BUILD_DIR:-build-bench}"
