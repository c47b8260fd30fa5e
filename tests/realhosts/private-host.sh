# A private copy of a real host for the host tests, so that none of them touches an installed
# 7-Zip: the host's own files in WORK/7z, the plug-in in its Formats folder. Sourced after
# common.sh.
#
# private_host KIND PLUGIN WORK [CACHE]
#   linux           Debian's 7z and 7z.so from $KAV_P7ZIP_DIR (/usr/lib/p7zip by default);
#   linux-valgrind  the same under memcheck, each run's log in WORK/vg (see `run`);
#   windows         7z.exe and 7z.dll fetched once into CACHE (or $KAV_7ZIP_BIN_CACHE), run by
#                   Wine in the prefix WORK/prefix, which is kept between runs, with one Wine
#                   server for the whole script, stopped when it ends.
# PLUGIN is the built plug-in, or a folder that goes in as the host's Formats folder. WORK is
# made if need be, and `work` set to its absolute path. Sets host_kind, sep (the separator of the host's paths), host_command and
# host_options (added after the arguments of every run: -sccUTF-8 on Windows, so that its
# output reads as UTF-8; a script may add more).
host_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

private_host() {
  local plugin=$2 from
  mkdir -p "$3"
  work=$(cd "$3" && pwd)
  local cache=${KAV_7ZIP_BIN_CACHE:-${4:-$work/_deps}}
  host_kind=$1
  host_work=$work
  rm -rf "$host_work/7z"
  mkdir -p "$host_work/7z"
  case $host_kind in
    linux | linux-valgrind)
      from=${KAV_P7ZIP_DIR:-/usr/lib/p7zip}
      [ -x "$from/7z" ] && [ -f "$from/7z.so" ] || fail "no 7z and 7z.so in $from (package p7zip-full)"
      cp "$from/7z" "$from/7z.so" "$host_work/7z/"
      host_install_plugin "$plugin" Phar.so
      host_command=("$host_work/7z/7z")
      host_options=()
      sep=/
      if [ "$host_kind" = linux-valgrind ]; then
        command -v valgrind > /dev/null || fail "valgrind is not installed"
        rm -rf "$host_work/vg" && mkdir -p "$host_work/vg"
        host_command=(valgrind -q --leak-check=full --errors-for-leak-kinds=definite
                      "--suppressions=$host_scripts/../valgrind.supp" "--log-file=$host_work/vg/%p.log"
                      "${host_command[@]}")
      fi
      ;;
    windows)
      from=$(fetch_windows_7zip "$cache")
      command -v wine > /dev/null || fail "wine is not installed"
      cp "$from/7z.exe" "$from/7z.dll" "$host_work/7z/"
      host_install_plugin "$plugin" Phar.dll
      export WINEPREFIX=$host_work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      mkdir -p "$WINEPREFIX"
      # Started with nothing of ours attached, so that neither the server nor the helpers it
      # starts hold our output open. One left behind by a killed run is used as it is.
      wineserver -p > /dev/null 2>&1 < /dev/null || true
      trap 'wineserver -k > /dev/null 2>&1 < /dev/null || true' EXIT
      wine wineboot --init > /dev/null 2>&1 < /dev/null || true
      host_command=(wine "$host_work/7z/7z.exe")
      host_options=(-sccUTF-8)
      sep=\\
      ;;
    *) fail "unknown host kind $host_kind" ;;
  esac
}

# The usual start of a script that works in one scratch folder: private_host KIND PLUGIN
# WORK [CACHE], `side` set to KIND, times in UTC and text in UTF-8, and an empty WORK/t as
# the current folder.
private_host_in_scratch() {
  private_host "$@"
  side=$1
  export TZ=UTC LC_ALL=C.UTF-8
  rm -rf "$work/t"
  mkdir -p "$work/t"
  cd "$work/t"
}

host_install_plugin() {
  local plugin=$1 name=$2
  if [ -d "$plugin" ]; then
    cp -r "$plugin" "$host_work/7z/Formats"
  else
    mkdir -p "$host_work/7z/Formats"
    cp "$plugin" "$host_work/7z/Formats/$name"
  fi
}

# The private host with the given arguments, then host_options. Its output goes to a file,
# never into a pipe or a command substitution: Wine's helpers would inherit it and keep it open.
host() { "${host_command[@]}" "$@" "${host_options[@]}"; }

# A path of the work folder as the host sees it.
hpath() {
  if [ "$host_kind" = windows ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi
}
