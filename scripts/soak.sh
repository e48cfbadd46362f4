#!/usr/bin/env bash
# Soak: pexilo against chaotic simulated devices for a while, every outcome checked.
#
#   scripts/soak.sh [MINUTES] [PORTS] [--leg LEG] [--no-window] [--seed N] [--percent P]
#                   [--skip-unless-root]
#
# --leg chaos (the default): MINUTES (default 10) of runs drawn at random (write --verify, read,
# info, verify, write or verify of an empty program; half with --retries 1-3, some interrupted
# by SIGINT or SIGTERM) on PORTS (default 4) simulators at once, each with its own chaos seed,
# plus one long-running read --watch-dir while simulators come and go in its folder; then the
# window's chaos series of 500 commands (not with --no-window). With PORTS of 2 or more, the
# first port is reached as rfc2217:// and the second as socket://, each through a ser2net of
# its own. Prints a table and ends with 0 only when nothing was misclassified, hung, crashed or
# reported by a sanitizer, no empty program reached a device, every write left the old program
# or the new one whole, every interrupt kept its rules, every port error said the line hung up,
# and the watching process stayed flat.
#
# --leg network: PORTS boards (default 4; half behave, half misbehave mildly, --percent, default
# 5) behind one ser2net inside a network namespace the soak makes, reached as rfc2217:// and
# socket://, with nftables dropping 0-10% of the packets (changing every few seconds) and
# cutting a board off for 1-5 s now and then, sometimes in the middle of a write or a reply;
# runs of write, write --no-verify, read -o, verify and info, some interrupted by Ctrl+C once
# or twice.
# Needs root: where it cannot run it says SKIP and why, and ends with 1 (--skip-unless-root:
# 77 where not root, which CTest shows as skipped).
# --leg slow-line: the same runs on boards with --line-speed 1200 or 2400 behind ser2net on
# loopback, pexilo with --baud of that speed.
# These two legs judge each run by what the device holds and received (timing decides the
# outcome, so none is predicted): a write that ends with 0 left the file's program, a read -o
# that ends with 0 saved the device's, verify's verdict is true, a failed write left the old
# program or the new one unless pexilo said the device may hold an incomplete one, no byte
# reaches the device after pexilo has ended, exit codes are 0, 1, 3 or 130 and interrupts end
# within the help's bounds. They end with 0 only when every run kept every rule; MINUTES
# includes the last run (none is started that could not end in time).
#
# PEXILO_BUILD_DIR: a build to use as it is (nothing is built), e.g. the sanitizer build:
#   ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86 \
#   LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
#   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
#   PEXILO_BUILD_DIR=build-sanitize scripts/soak.sh 3 2 --rss-slack-kb 16384
# (ASan's quarantine grows the memory of the watching process.)
# Without it, build/ is configured and the needed targets are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

minutes=10
ports=4
window=1
leg=chaos
extra=()
legs_extra=()
positional=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-window) window=0 ;;
    --leg)
      leg=$2
      shift
      ;;
    --skip-unless-root) legs_extra+=("$1") ;;
    --seed | --percent | --rss-slack-kb)
      extra+=("$1" "$2")
      shift
      ;;
    --verbose) extra+=("$1") ;;
    -h | --help)
      awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
      exit 0
      ;;
    -*)
      echo "soak.sh: unknown option $1" >&2
      exit 2
      ;;
    *)
      if [[ $positional -eq 0 ]]; then minutes=$1; else ports=$1; fi
      positional=$((positional + 1))
      ;;
  esac
  shift
done

case $leg in
  chaos) ;;
  network | slow-line) window=0 ;;
  *)
    echo "soak.sh: --leg is chaos, network or slow-line, not $leg" >&2
    exit 2
    ;;
esac

if [[ -n ${PEXILO_BUILD_DIR:-} ]]; then
  build=$(cd "$PEXILO_BUILD_DIR" && pwd)
else
  build=$root/build
  targets=(pexilo pexilo-sim)
  [[ $window -eq 1 ]] && targets+=(ui_tests)
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target "${targets[@]}"
fi
for tool in cli/pexilo tools/pexilo-sim; do
  if [[ ! -x $build/$tool ]]; then
    echo "soak.sh: $build/$tool is missing; build it first" >&2
    exit 2
  fi
done

if [[ $leg != chaos ]]; then
  # It says itself when it cannot run (SKIP, and why) and ends with its own code.
  exec python3 "$root/scripts/soak_legs.py" --build "$build" --leg "$leg" --minutes "$minutes" \
    --ports "$ports" "${extra[@]}" "${legs_extra[@]}"
fi

if [[ $ports -ge 2 ]] && ! PATH=$PATH:/usr/local/sbin:/usr/sbin command -v ser2net >/dev/null; then
  echo "soak.sh: ser2net is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

status=0
python3 "$root/scripts/soak.py" --build "$build" --minutes "$minutes" --ports "$ports" \
  "${extra[@]}" || status=1

if [[ $window -eq 1 ]]; then
  echo
  echo "Window chaos series, 500 commands:"
  if PEXILO_CHAOS_COMMANDS=500 QT_QPA_PLATFORM=offscreen \
    "$build/tests/ui/ui_tests" --gtest_filter='WindowChaos*' --gtest_brief=1; then
    echo "window series: PASSED"
  else
    echo "window series: FAILED"
    status=1
  fi
fi
exit $status
