#!/usr/bin/env bash
# The README's examples in the real host: every row of readme-examples.txt that is for this
# host runs in a scratch folder of its own, and what the host prints must be what the README
# shows. The rows and their fields are described at the top of the table.
# Usage: readme-host.sh linux|windows PLUGIN WORKDIR [CACHEDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/private-host.sh"
readme=$here/../../README.md
table=${KAV_README_EXAMPLES:-$here/readme-examples.txt}

command -v php > /dev/null || fail "php is needed (package php-cli)"
command -v openssl > /dev/null || fail "openssl is needed (package openssl)"
phpq() { php -d phar.readonly=0 -d phar.require_hash=0 "$here/readme_phar.php" "$@"; }
private_host_in_scratch "$@"

# The README as one line, every run of blanks one space: a quoted text may wrap.
flat=$work/readme-flat.txt
tr -s ' \n' '  ' < "$readme" > "$flat"

# readme_block ID: the code block after the line "<!-- readme-check: ID -->", its lines
# without the block's indentation, trailing blanks dropped.
readme_block() {
  awk -v marker="<!-- readme-check: $1 -->" '
    !found { if (index($0, marker) && $0 ~ /^ *<!--/) found = 1; next }
    indent == "" && /^ *$/ { next }
    indent == "" { match($0, /^ */); indent = RLENGTH; if (indent < 4) exit }
    /^ *$/ { blank = blank "\n"; next }
    { match($0, /^ */); if (RLENGTH < indent) exit
      printf "%s%s\n", blank, substr($0, indent + 1); blank = "" }
  ' "$readme" | sed 's/[[:space:]]*$//'
}
block_or_fail() {
  readme_block "$1" > "$2"
  [ -s "$2" ] || fail "the README has no block marked <!-- readme-check: $1 -->"
}

# The host's runs of a row: each must end with the row's exit code; their output goes on.
hrun() {
  runs=$((runs + 1))
  run "$row/run$runs.txt" "$@"
  cat "$row/run$runs.txt" >> "$row/out.txt"
  [ "$(cat "$row/run$runs.txt.rc")" = "$want_rc" ] ||
    { cat "$row/run$runs.txt" >&2; fail "$label: 7z $* exited with $(cat "$row/run$runs.txt.rc"), not $want_rc"; }
}
# A README line as the shell runs it: `7z` is the host; other commands (openssl, php) as
# they are. Windows lines are the command prompt's: `&&` between commands, words split at
# blanks, the quotes taken away as the program's runtime takes them.
run_line() {
  local line=$1 part
  if [ "$side" = windows ]; then
    while [ -n "$line" ]; do
      part=${line%% && *}
      [ "$part" = "$line" ] && line= || line=${line#* && }
      read -r -a words <<< "${part//\"/}"
      [ "${words[0]}" = 7z ] || fail "$label: not a 7z command for Windows: $part"
      hrun "${words[@]:1}"
    done
  else
    7z() { hrun "$@"; }
    eval "$line" >> "$row/out.txt" || fail "$label: the line failed: $line"
    unset -f 7z
  fi
}

# Setups, each making what its rows' commands need in the row's folder.
setup_dir() {
  mkdir -p dir/sub
  printf 'a\n' > dir/a.txt
  printf '<?php echo "b";\n' > dir/sub/b.php
  printf 'latin\n' > dir/caf$'\xc3\xa9'.txt
  chmod 644 dir/a.txt dir/sub/b.php dir/*.txt
}
setup_newfile() { for _ in $(seq 50); do printf '<?php echo "new";\n'; done > new-file.php; }
setup_index() { printf "<?php echo 'hi';\n" > index.php; }
setup_src() {
  mkdir -p src
  printf '<?php echo "changed";\n' > src/changed.php
  printf '<?php echo "old";\n' > src/old.php
  printf '<?php echo "main";\n' > src/main.php
}
setup_big() { mkdir -p big && truncate -s 4G big/big.bin; }
setup_link() { setup_dir && ln -s a.txt dir/link.txt; }
setup_backslash() { setup_dir && printf 'x\n' > 'dir/a\b.txt'; }
setup_unmappable() { setup_dir && printf 'x\n' > dir/$'\xe4\xb8\xad'.txt; }
setup_nopubkey() { rm -f app.phar.pubkey; }
setup_phar() { phpq make "$1" app.phar || fail "$label: PHP could not make the $1 archive"; }
setup_phpblock() {
  { echo '<?php'; readme_block "$1"; } > make.php
  php -d phar.readonly=0 make.php || fail "$label: the README's PHP block $1 failed"
}
# Keys as openssl makes them: app.key and app.phar.pubkey; small.key, 512 bits; ec.key;
# old.key, encrypted in the old PEM form; enc.key, PKCS #8 with the password s3cret.
setup_keys() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out app.key 2> /dev/null &&
    openssl pkey -in app.key -pubout -out app.phar.pubkey &&
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out small.key 2> /dev/null &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2> /dev/null &&
    openssl rsa -in app.key -aes256 -traditional -passout pass:s3cret -out old.key 2> /dev/null &&
    openssl pkcs8 -topk8 -v2 aes-256-cbc -in app.key -passout pass:s3cret -out enc.key ||
    fail "$label: openssl could not make the keys"
}

# An expectation of a row, checked in the row's folder after its runs.
check_expectation() {
  local expectation=$1 text
  case $expectation in
    block:*)
      block_or_fail "${expectation#block:}" "$row/block.txt"
      sed 's/[[:space:]]*$//' "$row/out.txt" > "$row/out-trimmed.txt"
      # The block's lines, one after another, somewhere in what the host printed.
      awk 'NR == FNR { want[n++] = $0; next }
           { line[m++] = $0 }
           END { for (i = 0; i + n <= m; i++) { for (j = 0; j < n && line[i + j] == want[j]; j++) ;
                                                if (j == n) exit 0 }
                 exit 1 }' "$row/block.txt" "$row/out-trimmed.txt" ||
        { diff "$row/block.txt" "$row/out-trimmed.txt" >&2 || true
          fail "$label: the host did not print the README's block ${expectation#block:}"; }
      ;;
    shown:*)
      text=$(printf '%s' "${expectation#shown:}" | tr -s ' ')
      grep -qF -- "$text" "$flat" || fail "$label: the README does not show \"$text\""
      grep -qF -- "$text" "$row/out.txt" || { cat "$row/out.txt" >&2; fail "$label: the host did not print \"$text\""; }
      ;;
    has:*)
      grep -qF -- "${expectation#has:}" "$row/out.txt" ||
        { cat "$row/out.txt" >&2; fail "$label: the host did not print \"${expectation#has:}\""; }
      ;;
    sh:*)
      (cd "$row" && eval "${expectation#sh:}") || fail "$label: not so: ${expectation#sh:}"
      ;;
    *) fail "$label: unknown expectation $expectation" ;;
  esac
}

rows=0
while IFS= read -r line || [ -n "$line" ]; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  fields=()
  while [[ $line == *' | '* ]]; do fields+=("${line%% | *}"); line=${line#* | }; done
  fields+=("$line")
  [ ${#fields[@]} -ge 4 ] || fail "a row of $(basename "$table") has fewer than four fields: $line"
  hosts=${fields[0]// /} setups=${fields[1]} command=${fields[2]} want_rc=${fields[3]// /}
  [ "$hosts" = both ] || [ "$hosts" = "$side" ] || continue
  rows=$((rows + 1))
  label="row $rows ($command)"
  row=$work/t/row$rows
  mkdir -p "$row"
  cd "$row"
  : > out.txt
  runs=0
  for setup in $setups; do
    [ "$setup" = - ] && continue
    if [[ $setup == *:* ]]; then "setup_${setup%%:*}" "${setup#*:}"; else "setup_$setup"; fi
  done
  if [[ $command == block:* ]]; then
    for id in $command; do
      block_or_fail "${id#block:}" commands.txt
      while IFS= read -r command_line; do
        [ -n "$command_line" ] && run_line "$command_line"
      done < commands.txt
    done
  else
    eval "arguments=($command)"
    hrun "${arguments[@]}"
  fi
  for expectation in "${fields[@]:4}"; do
    check_expectation "$(echo "$expectation" | sed 's/^ *//; s/ *$//')"
  done
  echo "ok: $label"
  cd "$work/t"
done < "$table"
[ "$rows" -gt 0 ] || fail "no row of $(basename "$table") is for $side"
echo "all $rows README examples hold ($side)"
