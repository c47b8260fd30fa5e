# Shared steps of the real-host tests: a sample archive, and the checks on what the host prints.
# Sourced by the scripts beside it.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A minimal PHAR archive: the shortest stub, one stored entry "a.txt" holding "hi\n",
# no signature. Every field is spelled out so that the bytes can be read off the script.
make_sample_phar() {
  local out=$1
  {
    printf '<?php __HALT_COMPILER(); ?>\n'
    printf '\x33\x00\x00\x00'          # manifest length 51
    printf '\x01\x00\x00\x00'          # one entry
    printf '\x11\x00'                  # API version 1.1.0.0
    printf '\x00\x00\x00\x00'          # global flags: no signature
    printf '\x00\x00\x00\x00'          # no alias
    printf '\x00\x00\x00\x00'          # no metadata
    printf '\x05\x00\x00\x00a.txt'     # name
    printf '\x03\x00\x00\x00'          # size 3
    printf '\x00\x10\x5e\x5f'          # modified 2020-09-13 12:26:40 UTC
    printf '\x03\x00\x00\x00'          # stored size 3
    printf '\x7a\x7a\x6f\xed'          # CRC-32 of "hi\n"
    printf '\xa4\x01\x00\x00'          # mode 0644, stored
    printf '\x00\x00\x00\x00'          # no entry metadata
    printf 'hi\n'
  } > "$out"
}

# `7z i` output: the module is listed under Libs, its format under Formats with the
# update capability (the "C" in the first flag column), name "Phar", extension "phar",
# and the format's library index is that of our module. No load error is printed.
check_info() {
  local output=$1 module_pattern=$2
  local lib_line lib_index format_line
  if grep -qiE 'error|not compatible|cannot|can.t load' "$output"; then
    cat "$output" >&2
    fail "the host reported an error while loading"
  fi
  lib_line=$(grep -E "^ *[0-9]+ : [^:]+ : .*${module_pattern}\$" "$output" || true)
  [ -n "$lib_line" ] || { cat "$output" >&2; fail "the plug-in is not listed under Libs"; }
  lib_index=$(echo "$lib_line" | awk '{print $1}')
  format_line=$(grep -E '^ *[0-9]+ .[^ ]*( [^ ]+)? +Phar +' "$output" || true)
  [ -n "$format_line" ] || { cat "$output" >&2; fail "no format named Phar"; }
  echo "$format_line" | grep -qE "^ *${lib_index} " ||
    fail "the Phar format does not come from our module: $format_line"
  echo "$format_line" | grep -qE '^ *[0-9]+ C' ||
    fail "the Phar format lacks the update capability: $format_line"
  echo "$format_line" | grep -qE ' Phar +phar( |$)' ||
    fail "the Phar format's extension is not phar: $format_line"
  echo "ok: $lib_line"
  echo "ok: $format_line"
}

# `7z l` output for the sample: either the archive was listed by our handler, or our
# handler's Open was reached and answered "not implemented" (the reader is not built yet).
# Anything else, in particular "cannot open the file as archive", means our handler was
# never asked or refused a valid archive.
check_listing() {
  local output=$1
  if grep -q '^Type = Phar' "$output" && grep -qE ' a\.txt$' "$output"; then
    echo "ok: listed by the Phar handler"
  elif grep -qE 'E_NOTIMPL|Not implemented|0x80004001' "$output"; then
    echo "ok: the Phar handler's Open was reached (not implemented yet)"
  else
    cat "$output" >&2
    fail "the sample archive was neither listed nor reached the Phar handler"
  fi
}
