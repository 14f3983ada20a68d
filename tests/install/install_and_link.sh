#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks the installed files, then
# builds and runs a separate project that finds the package and links the
# scan engine.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/segsweep share/man/man1/segsweep.1.gz share/doc/segsweep/README.md \
         share/doc/segsweep/LICENSE share/doc/segsweep/examples/claims.x12 \
         include/scanengine/scan_engine.h lib/libsegsweep_scanengine.a lib/libsegsweep_common.a \
         lib/libsegsweep_platform.a lib/cmake/segsweep/segsweepConfig.cmake \
         lib/cmake/segsweep/segsweepConfigVersion.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The man page sends the reader to the README where this install put it.
gzip -dc "$prefix/share/man/man1/segsweep.1.gz" | grep -qxF ".IR $prefix/share/doc/segsweep ." ||
  { echo "the man page's SEE ALSO does not name $prefix/share/doc/segsweep"; exit 1; }
# The engine's header stands alone: nothing of the writer or the job driver.
if grep -E '#include "(writer|jobcontrol|common|platform)/' "$prefix/include/scanengine/scan_engine.h"; then
  echo "installed header includes private headers"; exit 1
fi
cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$source/examples/claims.x12" 2 0 2 3
# The README's example is that file, and does what the README says.
awk '/^## Using the engine from C\+\+/{s=1} s&&/^```cpp$/{c=1;next} c&&/^```$/{exit} c' \
    "$source/README.md" | diff - "$source/tests/consumer/readme_example.cc"
[ "$("$work/consumer/readme_example" "$source/examples/claims.x12")" = "No Error: 2 interchanges" ] ||
  { echo "the README's example printed something else"; exit 1; }
# Without its argument it says how to call it.
if "$work/consumer/readme_example" 2>/dev/null; then
  echo "the README's example ran without its argument"; exit 1
fi
