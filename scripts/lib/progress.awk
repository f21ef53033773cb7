# Shortens a build's output to a line for every tenth of Ninja's steps ("PREFIX: 40 of 169
# steps"), and, with steps=1, a line for each debhelper step; everything else (what the compiler
# says, failures) goes through as it is. Every line is flushed at once, so that it shows while
# the build runs.
#
#   ... | awk -v prefix=build -f scripts/lib/progress.awk
#   ... | awk -v prefix=package -v steps=1 -v quiet=1 -f scripts/lib/progress.awk
#
# quiet=1 drops the other lines as well (a log file keeps them).
/^\[[0-9]+\/[0-9]+\] / {
  split(substr($1, 2), at, "/")
  if (at[1] > 0 && int(at[1] * 10 / at[2]) > int((at[1] - 1) * 10 / at[2])) {
    printf "%s: %d of %d steps\n", prefix, at[1], at[2]
    fflush()
  }
  next
}
/^ninja: no work to do/ { next }
steps && /^[ \t]+dh_[a-z_]+/ {
  printf "%s: %s\n", prefix, $1
  fflush()
  next
}
quiet { next }
{ print; fflush() }
