# The bytes a traced process read from the file NAME (its name or a path ending in it) that
# it opened itself, from the lines of `strace -f -s 0 -e trace=openat,read,pread64,close`.
index($0, "openat(") && (index($0, "\"" NAME "\"") || index($0, "/" NAME "\"")) {
  open[$NF] = 1
  next
}
{
  call = $2
  if (call ~ /^(read|pread64)\(/) {
    fd = call; sub(/^[a-z0-9]*\(/, "", fd); sub(/,.*/, "", fd)
    if ((fd in open) && $NF ~ /^[0-9]+$/) total += $NF
  } else if (call ~ /^close\(/) {
    fd = call; sub(/^close\(/, "", fd); sub(/\).*/, "", fd)
    delete open[fd]
  }
}
END { print total + 0 }
