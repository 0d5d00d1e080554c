#!/usr/bin/env bash
# Runs one Windows executable under Wine with the tests' prefix.
. "$(dirname "$0")/wine-env.sh"
exec wine "$@"
