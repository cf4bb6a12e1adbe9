#!/usr/bin/env bash
# The Linux setup wizard's end-to-end checks and its screenshots, run as root in a private
# mount namespace (the checks lay empty folders over the system folders that an installation
# writes, and a stand-in over pkexec), so that this machine's real ones never change.
#
# usage: tests/setup/linux.sh   (VELMARO_LINUX_EXE: the build under test)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${VELMARO_OUTER_MNT:-} ]]; then
    [[ $(id -u) == 0 ]] || { echo "run as root (a private mount namespace is needed)" >&2; exit 1; }
    # The namespace this script was started in, for the checks to see that theirs is another.
    VELMARO_OUTER_MNT=$(readlink /proc/self/ns/mnt)
    export VELMARO_OUTER_MNT
    exec unshare --mount --propagation private "$0" "$@"
fi
status=0
node --test tests/setup/linux.test.mjs || status=1
node tests/setup/screenshots.mjs || status=1
exit $status
