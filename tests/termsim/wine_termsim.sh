#!/usr/bin/env bash
# wine_termsim.sh [termsim args...]: termsim.exe ($TERMSIM_EXE) under Wine
# with the tests' prefix, in place of the native binary for run_case.sh and
# wine_lock_case.sh.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../scripts/wine-run.sh" "${TERMSIM_EXE:?TERMSIM_EXE names termsim.exe}" "$@"
