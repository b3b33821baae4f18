#!/usr/bin/env bash
# Runs ./test.sh the way a new machine would: in a minimal Debian root made
# with mmdebstrap from this machine's own apt sources, on a clean clone of
# the checkout's HEAD (uncommitted changes are not in it), as root, with
# nothing installed but what the tree's own scripts install. Prints the
# run's last lines and exits with its status; the run's logs are copied to
# build-logs/fresh-machine/. Takes as long as ./test.sh plus a few minutes
# of installs; not part of CI.
# Usage: tools/fresh-machine.sh [--run COMMAND] [WORK_DIR]   as root
#        COMMAND (default ./test.sh) runs in the clone with bash, e.g.
#        --run 'tools/install-deps.sh python && ./demo.sh'. WORK_DIR (default:
#        a new folder in /var/tmp) holds the root while it runs and is
#        removed. NOLCNV_JOBS is passed on; NOLCNV_SUITE picks the Debian
#        release (default: this machine's, else bookworm).
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
command=./test.sh
if [ "${1:-}" = --run ]; then
  command=${2:?usage: $0 [--run COMMAND] [WORK_DIR]}
  shift 2
fi
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (it mounts and chroots)" >&2; exit 2; }
if ! command -v mmdebstrap >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >/dev/null && apt-get install -y --no-install-recommends mmdebstrap >/dev/null
fi
# shellcheck disable=SC1091
suite=${NOLCNV_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")}
rev=$(git -C "$tree" rev-parse HEAD)
git -C "$tree" diff --quiet HEAD 2>/dev/null ||
  echo "fresh-machine: uncommitted changes are left out; testing $rev" >&2

# This machine's Debian sources for the suite (and its -updates and
# -security), one-line and deb822 files alike, as one-line entries.
mirrors() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ "^" suite "(-|$)") print }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function flush(   t, u, s, nu, ns, k, l, opt) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          opt = signed != "" ? "[signed-by=" signed "] " : ""
          nu = split(uris, u, " "); ns = split(suites, s, " ")
          for (k = 1; k <= nu; k++) for (l = 1; l <= ns; l++)
            if (s[l] ~ "^" suite "(-|$)") print "deb " opt u[k] " " s[l] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
        if (key == "types") types = $0; else if (key == "uris") uris = $0
        else if (key == "suites") suites = $0; else if (key == "components") comps = $0
        else if (key == "signed-by") signed = $0; else if (key == "enabled") enabled = tolower($0) }
      END { flush() }' "$f"
  done
}
mapfile -t sources < <(mirrors)
[ ${#sources[@]} -gt 0 ] || { echo "$0: no Debian $suite source in /etc/apt" >&2; exit 2; }

work=${1:-$(mktemp -d /var/tmp/nolcnv-fresh.XXXXXX)}
# It is removed at the end: never a folder that holds anything.
[ ! -e "$work" ] || [ -z "$(ls -A "$work")" ] || { echo "$0: $work is not empty" >&2; exit 2; }
mkdir -p "$work"
root=$work/root
cleanup() {
  local status=$?
  if [ -d "$root" ]; then
    # Deepest mounts first; a busy one is detached lazily.
    findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r m; do
      umount "$m" 2>/dev/null || umount -l "$m"
    done
  fi
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "fresh-machine: mounts left under $root; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT INT TERM

echo "fresh-machine: a $suite root from: ${sources[*]}"
mmdebstrap --quiet --variant=minbase "$suite" "$work/root.tar" "${sources[@]}"
mkdir "$root"
tar -C "$root" -xf "$work/root.tar"
rm "$work/root.tar"
git clone --quiet --no-hardlinks "$tree" "$root/src/libnolcnv"
git -C "$root/src/libnolcnv" checkout --quiet --detach "$rev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No package may start a service in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
# A /dev/shm of the root's own (Python's multiprocessing uses it).
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

echo "fresh-machine: $command in $root/src/libnolcnv (${rev:0:12})"
env_vars=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  LANG=C.UTF-8 TERM=dumb)
# The job cap, and OpenBLAS's processor settings where this machine needs them.
for v in NOLCNV_JOBS OPENBLAS_CORETYPE OPENBLAS_L2_SIZE; do
  [ -n "${!v:-}" ] && env_vars+=("$v=${!v}")
done
log=$work/test.log
status=0
chroot "$root" /usr/bin/env -i "${env_vars[@]}" /bin/bash -c "cd /src/libnolcnv && $command" \
  </dev/null >"$log" 2>&1 || status=$?

mkdir -p "$tree/build-logs"
rm -rf "$tree/build-logs/fresh-machine"
cp -r "$root/src/libnolcnv/build-logs" "$tree/build-logs/fresh-machine" 2>/dev/null || true
cp "$log" "$tree/build-logs/fresh-machine.log"
echo "---- last lines of $command on a fresh $suite root (build-logs/fresh-machine.log) ----"
tail -n 25 "$log"
echo "fresh-machine: $command exited $status"
exit "$status"
